"""Many calls hold on to nothing: reference counts of the arguments and handlers come back to
where they were, and the Python heap does not grow."""

import sys
import tracemalloc

import varnok


def calls(des, base64, text, key, port, handler):
    cipher = des.EncodeString(text, key)
    des.decodeString(cipher, key)
    base64.decodeBase64Byte(base64.EncodeBase64Byte(b"bytes"))
    disconnect = des.connect(handler)
    des.EncodeString(text, key)
    disconnect()
    try:
        des.decodeString("", key)
    except varnok.AutomationError:
        pass
    varnok.INIUtil().AppProFileName(port)
    base64.EncodeBase64String(varnok.Ref(text))


def test_arguments_and_handlers_are_released():
    des, base64 = varnok.DES(), varnok.Base64()
    text, key, port = "a text of some length " * 4, "a key", varnok.Ref(12345)
    handler = lambda percent: None  # noqa: E731
    calls(des, base64, text, key, port, handler)
    before = [sys.getrefcount(o) for o in (text, key, port, handler, des, base64)]
    for _ in range(2000):
        calls(des, base64, text, key, port, handler)
    assert [sys.getrefcount(o) for o in (text, key, port, handler, des, base64)] == before


def test_python_heap_does_not_grow():
    des, base64 = varnok.DES(), varnok.Base64()
    handler = lambda percent: None  # noqa: E731
    for _ in range(200):
        calls(des, base64, "warm up", "k", varnok.Ref(1), handler)
    tracemalloc.start()
    try:
        start, _ = tracemalloc.get_traced_memory()
        for _ in range(5000):
            calls(des, base64, "warm up", "k", varnok.Ref(1), handler)
        end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert end - start < 64 * 1024, f"the heap grew by {end - start} bytes over 5000 rounds"
