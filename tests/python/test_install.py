"""`cmake --install` puts the module and its stub into the prefix's Python package folder, and the
installed module imports from there with the installed library, also once the installed tree has
been moved."""

import os
import pathlib
import re
import subprocess

import varnok

BUILD_DIR = pathlib.Path(os.environ.get("VARNOK_BUILD_DIR") or pathlib.Path(varnok.__file__).parents[2])


def cache_value(name):
    match = re.search(rf"^{name}:\w+=(.*)$", (BUILD_DIR / "CMakeCache.txt").read_text(), re.MULTILINE)
    assert match, f"{name} is not in {BUILD_DIR}/CMakeCache.txt"
    return match.group(1)


def test_installed_module_imports_from_the_prefix(tmp_path):
    installed = tmp_path / "installed"
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(installed)], check=True, capture_output=True)
    prefix = installed.rename(tmp_path / "moved")
    package_dir = prefix / cache_value("VARNOK_PYTHON_INSTALL_DIR")
    assert (package_dir / "varnok" / "__init__.pyi").is_file()
    assert (package_dir / "varnok" / "py.typed").is_file()
    script = ("import varnok\n"
              "print(varnok.__file__)\n"
              "print(next(l.split()[-1] for l in open('/proc/self/maps') if '/libvarnok.so' in l))\n"
              "print(varnok.Base64().EncodeBase64String('Hello, world'))\n")
    done = subprocess.run([cache_value("Python3_EXECUTABLE"), "-c", script], capture_output=True, text=True,
                          env={"PYTHONPATH": str(package_dir), "PATH": os.environ["PATH"]}, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    module, library, encoded = done.stdout.splitlines()
    assert module.startswith(str(package_dir) + "/varnok/__init__.")
    assert library.startswith(str(prefix) + "/")
    assert encoded == "SGVsbG8sIHdvcmxk"
