"""Shared fixtures of the Python module's tests.

scripts/test-python runs them with the interpreter the module was built for, the module on
PYTHONPATH and VARNOK_COMMAND naming the varnok command of the same build."""

import contextlib
import errno
import fcntl
import os
import pathlib
import socket
import subprocess
import sys
import time

import pytest

import varnok

DATA_DIR = pathlib.Path(__file__).resolve().parent.parent / "data"


def library_directory():
    """The directory of the libvarnok the module loaded: LogTools writes its logs there."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if "/libvarnok.so" in path:
                return pathlib.Path(path).parent
    raise AssertionError("libvarnok is not loaded")


@pytest.fixture(scope="session", autouse=True)
def module_under_test():
    """VARNOK_MODULE_DIR, where set, names the folder the module must come from: an installed copy
    rather than the build tree."""
    expected = os.environ.get("VARNOK_MODULE_DIR")
    if expected:
        assert pathlib.Path(varnok.__file__).is_relative_to(expected), f"varnok from {varnok.__file__}, not {expected}"


@pytest.fixture(scope="session")
def varnok_command():
    command = os.environ.get("VARNOK_COMMAND") or str(pathlib.Path(varnok.__file__).parents[2] / "host" / "varnok")
    assert os.access(command, os.X_OK), f"no varnok command at {command} (set VARNOK_COMMAND)"
    return command


@pytest.fixture
def codepage():
    """Sets the process's ANSI code page for one test and puts the old one back."""
    before = varnok.codepage()
    yield varnok.set_codepage
    varnok.set_codepage(before)


class HttpServer:
    """tests/data/http_test_server.py on 127.0.0.1, serving ROOT/bodies and recording requests."""

    def __init__(self, root, port=0):
        self.root = root
        (root / "bodies").mkdir(parents=True)
        (root / "requests").mkdir()
        self.process = subprocess.Popen([sys.executable, str(DATA_DIR / "http_test_server.py"), str(root), f"plain:{port}"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("ports "), f"the HTTP test server did not start: {line!r}"
        self.port = int(line.split()[1])

    def body(self, name, data):
        (self.root / "bodies" / name).write_bytes(data)

    def requests(self):
        return [path.read_bytes() for path in sorted((self.root / "requests").glob("*.req"))]

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


@pytest.fixture
def http_server(tmp_path):
    server = HttpServer(tmp_path / "http")
    yield server
    server.stop()


@pytest.fixture
def http_server_on_80(tmp_path):
    """The test server on port 80, taking turns with the other test programs that listen on fixed
    ports (the lock the C++ tests take too)."""
    if os.geteuid() != 0:
        pytest.skip("listening on port 80 needs root (CI runs as root)")
    with fixed_port_lock():
        server = HttpServer(tmp_path / "http80", 80)
        yield server
        server.stop()


@contextlib.contextmanager
def fixed_port_lock():
    """The lock of tests/HttpTestServer.h's FixedPortLock: the file lock taken before, then the
    name "varnok-test-fixed-ports" in the abstract namespace of Unix sockets, which only one
    socket can hold at a time."""
    with open("/tmp/varnok-test-fixed-ports.lock", "a+") as file_lock, \
            socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as lock:
        fcntl.flock(file_lock, fcntl.LOCK_EX)
        while True:
            try:
                lock.bind(b"\0varnok-test-fixed-ports")
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE:
                    raise
                time.sleep(0.02)
        yield


@pytest.fixture
def library_logs():
    """Data.log and Error.log beside the library, removed before and after the test."""
    directory = library_directory()
    logs = {name: directory / name for name in ("Data.log", "Error.log")}
    for path in logs.values():
        path.unlink(missing_ok=True)
    yield logs
    for path in logs.values():
        path.unlink(missing_ok=True)
