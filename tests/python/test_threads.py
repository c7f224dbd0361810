"""Calls release the GIL while they run, and two threads sharing one object get whole calls one
after the other, never a crash or a mixed-up result."""

import socket
import threading

import pytest

import varnok


class HeldPost:
    """A PostInfo on its own thread to a socket this test answers, so that the call stays inside
    the member until the test lets it go."""

    def __init__(self, http):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(30)
        self.answers = []
        port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=lambda: self.answers.append(http.PostInfo("127.0.0.1", port, "/form", "a=1")))
        self.thread.start()
        self.connection, _ = self.listener.accept()  # the call is now inside the member
        self.connection.settimeout(30)

    def answer(self):
        with self.connection:
            request = b""
            while not request.endswith(b"a=1"):
                request += self.connection.recv(4096)
            self.connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nserved")
        self.thread.join(30)
        self.listener.close()
        return self.answers


def test_other_threads_run_during_a_call():
    # This thread runs Python (accepting and answering) while the other is inside PostInfo: were
    # the GIL held through the call, neither could go on.
    post = HeldPost(varnok.HttpRequest())
    assert varnok.HttpRequest().UrlEncode("a b") == "a%20b"  # another object meanwhile
    assert post.answer() == ["served"]


def test_a_second_call_on_one_object_waits_for_the_first():
    http = varnok.HttpRequest()
    post = HeldPost(http)
    results = []
    second = threading.Thread(target=lambda: results.append(http.UrlEncode("a b")))
    second.start()
    second.join(0.5)
    assert results == [], "the second call ran while the first was still inside the object"
    assert post.answer() == ["served"]
    second.join(30)
    assert results == ["a%20b"]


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
