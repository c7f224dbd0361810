"""Packs the module of a finished build tree (VARNOK_BUILD_DIR) into a wheel; nothing is compiled.

The package varnok/ holds the extension (__init__.cpython-*.so), its stub, py.typed and a copy of
libvarnok.so.1, which the extension finds through its run path $ORIGIN. The version is the source
tree's VERSION file (VARNOK_SOURCE_DIR), and its LICENSE goes into the wheel's metadata folder."""

import glob
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_ext import build_ext
from setuptools.dist import Distribution

BUILD_DIR = pathlib.Path(os.environ["VARNOK_BUILD_DIR"])
SOURCE_DIR = pathlib.Path(os.environ["VARNOK_SOURCE_DIR"])
VERSION = (SOURCE_DIR / "VERSION").read_text().split()[0]
# setuptools takes licence files from beside setup.py only.
shutil.copy(SOURCE_DIR / "LICENSE", pathlib.Path(__file__).parent / "LICENSE")


def the_one(pattern):
    found = glob.glob(str(BUILD_DIR / pattern))
    if len(found) != 1:
        raise SystemExit(f"setup.py: expected one {pattern} in {BUILD_DIR}, found {found}")
    return pathlib.Path(found[0])


class BinaryDistribution(Distribution):
    """The wheel holds a compiled module: tagged for this interpreter and platform."""

    def has_ext_modules(self):
        return True


class CopyBuiltModule(build_ext):
    """Puts the built package and the library into the wheel's staging folder in place of compiling."""

    def run(self):
        package = pathlib.Path(self.build_lib) / "varnok"
        package.mkdir(parents=True, exist_ok=True)
        module = the_one("python/varnok/__init__.*.so")
        for name in (module.name, "__init__.pyi", "py.typed"):
            shutil.copy(module.parent / name, package / name)
        library = the_one("libvarnok.so.1")
        shutil.copy(library.resolve(), package / library.name)
        # Debug information stays in the build tree, as Debian's packages leave it out too.
        subprocess.run(["strip", "--strip-unneeded", str(package / module.name), str(package / library.name)],
                       check=True)
        subprocess.run(["cmake", f"-DFILE={package / module.name}", "-DRPATH=$ORIGIN",
                        "-P", str(SOURCE_DIR / "packaging" / "rpath.cmake")], check=True)
        subprocess.run(["cmake", f"-DFILE={package / library.name}", "-P",
                        str(SOURCE_DIR / "packaging" / "rpath.cmake")], check=True)


setup(
    name="varnok",
    version=VERSION,
    description="The varnok component library's seven automation classes, reached by late-bound dispatch",
    license="MIT",
    license_files=["LICENSE"],
    classifiers=["License :: OSI Approved :: MIT License"],
    # The module inside was built for this interpreter's version, and for no other.
    python_requires=f"=={sys.version_info.major}.{sys.version_info.minor}.*",
    packages=[],
    distclass=BinaryDistribution,
    cmdclass={"build_ext": CopyBuiltModule},
    zip_safe=False,
)
