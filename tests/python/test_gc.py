"""The garbage collector may run at any moment: while an object of a class is made (the first one of
each class included), while a member runs on another thread, while an object with handlers is taken
apart. Every class and member runs in a child process (a crash is then a failed test, not the end of
the run) with a collection at every allocation, and with collections forced from another thread
while the calls release the GIL.

Run as a program, this file is that child: test_gc.py MODE PORT FOLDER."""

import datetime
import gc
import os
import pathlib
import subprocess
import sys
import threading

import pytest

TIME_LIMIT = 120
MODES = {"threshold": "a collection at every allocation", "thread": "collections forced from another thread"}


class HandlerThatAllocatesWhenReleased:
    """A Progress handler whose release runs a collection while its object is being taken apart."""

    def __init__(self):
        self.calls = 0

    def __call__(self, percent):
        self.calls += 1

    def __del__(self):
        gc.collect()


def exercise_des(varnok):
    des = varnok.DES()
    seen = []
    des.on_progress = lambda percent: seen.append((des, percent))  # a cycle through the handler
    cipher = des.EncodeString("a text to hide " * 40, "key")
    assert des.decodeString(cipher, "key") == "a text to hide " * 40
    assert seen, "the handler never ran"
    extra = HandlerThatAllocatesWhenReleased()
    disconnect = des.connect(extra)
    des.EncodeString("more", "key")
    disconnect()
    assert extra.calls > 0
    del extra

    def failing(percent):
        raise ValueError("from the handler")

    des.on_progress = failing
    with pytest.raises(ValueError):
        des.EncodeString("fails", "key")
    des.on_progress = None
    with pytest.raises(varnok.AutomationError):
        des.decodeString("", "key")
    base = varnok.Object("DES")  # the base class itself, with a handler released as it goes
    base.on_progress = HandlerThatAllocatesWhenReleased()
    base.EncodeString("x", "k")
    del base, des


def exercise_encodings(varnok):
    base64 = varnok.Base64()
    text = varnok.Ref("caf\u00e9 \u4e2d")
    encoded = base64.EncodeBase64String(text)
    assert base64.decodeBase64String(varnok.Ref(encoded)) == "caf\u00e9 ?"  # through code page 1252
    assert bytes(base64.decodeBase64Byte(base64.EncodeBase64Byte(b"\x00\xffbytes"))) == b"\x00\xffbytes"
    utf8 = varnok.UTF8()
    packed = utf8.EncodeUTF8("caf\u00e9 \u4e2d")
    assert utf8.DecodeUTF8(packed) == "caf\u00e9 \u4e2d"
    assert utf8.Decode("\u00e9".encode()) == "\u00e9"
    with pytest.raises(AttributeError):
        utf8.NoSuchMember
    assert varnok.create("varnok.UTF8").DecodeUTF8(packed) == "caf\u00e9 \u4e2d"


def exercise_settings(varnok, folder):
    ini = varnok.INIUtil()
    ini.iniFileName = str(folder / "gc.ini")
    assert ini.iniFileName == str(folder / "gc.ini")
    ini.SetIniS("Main", "Key", "value")
    assert ini.GetIniS("Main", "Key", "default") == "value"
    ini.DelIniKey("Main", "Key")
    assert ini.GetIniS("Main", "Key", "default") == "default"
    ini.DelIniSec("Main")
    assert ini.AppProFileName(varnok.Ref("app.ini")) == "app.ini"
    logs = varnok.LogTools()
    when = datetime.datetime(2024, 5, 6, 7, 8, 9)
    logs.WriteLog(when, "gc", "a record")
    logs.WriteErr(when, "gc", "an error", varnok.AutomationError(0x800A0009, "Subscript out of range"))


def exercise_http(varnok, port, folder):
    http = varnok.HttpRequest()
    assert http.UrlEncode("a b&c") == "a%20b%26c"
    assert http.PostInfo("127.0.0.1", port, "/file/answer", "a=1") == "the answer"
    assert varnok.HttpDownload().DownFile(f"http://127.0.0.1:{port}/file/answer", str(folder / "answer.bin")) is True
    assert (folder / "answer.bin").read_bytes() == b"the answer"


def exercise_every_member(port, folder):
    import varnok  # the first object of each class is made here, under the collector of the mode

    exercise_des(varnok)
    exercise_encodings(varnok)
    exercise_settings(varnok, folder)
    exercise_http(varnok, port, folder)


def collect_from_another_thread(work):
    """Runs `work` three times while another thread forces collections without a pause; the calls
    release the GIL, so collections also run while members are inside the library."""
    stop = threading.Event()
    collections = []

    def collector():
        while not stop.is_set():
            gc.collect()
            collections.append(1)

    sys.setswitchinterval(1e-5)
    thread = threading.Thread(target=collector)
    thread.start()
    try:
        for _ in range(3):
            work()
    finally:
        stop.set()
        thread.join()
    assert collections, "no collection ran"


def child(mode, port, folder):
    if mode == "threshold":
        gc.set_threshold(1)
        exercise_every_member(port, folder)
    else:
        collect_from_another_thread(lambda: exercise_every_member(port, folder))
    print("done")


@pytest.mark.parametrize("mode", list(MODES), ids=list(MODES.values()))
def test_every_class_and_member_survive_collections(mode, http_server, library_logs, tmp_path):
    import varnok

    http_server.body("answer", b"the answer")
    environment = dict(os.environ, PYTHONPATH=str(pathlib.Path(varnok.__file__).parent.parent))
    result = subprocess.run([sys.executable, __file__, mode, str(http_server.port), str(tmp_path)], env=environment,
                            capture_output=True, text=True, timeout=TIME_LIMIT)
    assert result.returncode == 0 and result.stdout == "done\n", (
        f"the child ended with {result.returncode}\n{result.stdout}\n{result.stderr}")
    assert library_logs["Data.log"].exists() and library_logs["Error.log"].exists()


if __name__ == "__main__":
    child(sys.argv[1], int(sys.argv[2]), pathlib.Path(sys.argv[3]))
