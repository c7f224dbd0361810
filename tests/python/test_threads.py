"""Calls release the GIL while they run, and two threads sharing one object get whole calls one
after the other, never a crash or a mixed-up result."""

import socket
import threading

import pytest

import varnok


def test_other_threads_run_during_a_call():
    # The worker's PostInfo blocks until this thread, running Python, has served its request:
    # were the GIL held through the call, neither could go on.
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(30)
    port = listener.getsockname()[1]
    answers = []
    worker = threading.Thread(target=lambda: answers.append(
        varnok.HttpRequest().PostInfo("127.0.0.1", port, "/form", "a=1")))
    worker.start()
    connection, _ = listener.accept()
    with connection:
        connection.settimeout(30)
        request = b""
        while not request.endswith(b"a=1"):
            request += connection.recv(4096)
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nserved")
    worker.join(30)
    listener.close()
    assert answers == ["served"]


@pytest.mark.parametrize("shared", [True, False], ids=["one object", "an object each"])
def test_threads_calling_at_once_get_whole_calls(shared):
    common = varnok.DES()
    failures = []

    def work(index):
        des = common if shared else varnok.DES()
        key, message = f"key {index}", f"message {index} " * 50
        try:
            for _ in range(40):
                if des.decodeString(des.EncodeString(message, key), key) != message:
                    failures.append(index)
        except Exception as error:  # noqa: BLE001 - any failure of a thread is the test's failure
            failures.append(repr(error))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
