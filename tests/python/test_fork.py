"""Fork children, threads and event handlers that call objects: a child of a threaded process can
call every object, including one that another thread was calling at the fork; a child never uses
the HTTP connections its parent keeps; handlers that call objects end in a result or in a clear
varnok.AutomationError, never in a hang or a wrong result."""

import multiprocessing
import os
import signal
import sys
import threading
import time

import pytest

import varnok

# A child or thread that has not finished in this time counts as hung.
TIME_LIMIT = 30
CALL_REJECTED = 0x80010001


def wait_for_child(pid):
    """The exit code of child `pid`, or None when it hung (it is killed then) or did not exit."""
    deadline = time.monotonic() + TIME_LIMIT
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def decodes_to(cipher, text, key):
    return varnok.DES().decodeString(cipher, key) == text


class CallHeldInProgress:
    """A DES call on its own thread, held inside its Progress handler (the object's call under way)
    until release() is called."""

    def __init__(self, des):
        self.parent = os.getpid()
        self.inside = threading.Event()
        self.go_on = threading.Event()
        self.results = []
        des.on_progress = self.progress
        self.thread = threading.Thread(target=lambda: self.results.append(des.EncodeString("x" * 500, "held")), daemon=True)
        self.thread.start()
        assert self.inside.wait(TIME_LIMIT)

    def progress(self, percent):
        if os.getpid() == self.parent and not self.go_on.is_set():  # a child's calls go straight on
            self.inside.set()
            self.go_on.wait(TIME_LIMIT)

    def release(self):
        self.go_on.set()
        self.thread.join(TIME_LIMIT)
        return self.results


def test_fork_child_can_call_an_object_another_thread_is_calling():
    des = varnok.DES()
    held = CallHeldInProgress(des)
    try:
        pid = os.fork()
        if pid == 0:
            # The thread that was calling des does not exist here.
            ok = decodes_to(des.EncodeString("child", "key"), "child", "key")
            ok = ok and varnok.UTF8().DecodeUTF8(varnok.UTF8().EncodeUTF8("\u00e9")) == "\u00e9"
            os._exit(0 if ok else 1)
        assert wait_for_child(pid) == 0, "the child hung or got a wrong result"
    finally:
        results = held.release()
    assert len(results) == 1 and decodes_to(results[0], "x" * 500, "held")


def _download_in_child(port, name, path, kept, answers):
    http = varnok.HttpDownload()
    ok = http.DownFile(f"http://127.0.0.1:{port}/file/{name}?keep=1", path)
    connection = path + ".connection"
    http.DownFile(f"http://127.0.0.1:{port}/connection?keep=1", connection)
    with open(path, "rb") as body, open(connection, "rb") as number:
        answers.put((name, ok, body.read(), number.read() != kept))


def test_multiprocessing_fork_children_download_their_own_bodies(http_server, tmp_path):
    """The parent keeps a connection open when the children fork; they download while the parent
    does: every process gets its own body, and no child sends on the parent's connection."""
    context = multiprocessing.get_context("fork")
    download = varnok.HttpDownload()
    bodies = {f"body{i}": bytes([i]) * (4000 + 997 * i) for i in range(5)}
    for name, data in bodies.items():
        http_server.body(name, data)
    for round_ in range(4):
        assert download.DownFile(f"http://127.0.0.1:{http_server.port}/connection?keep=1", str(tmp_path / "kept"))
        kept = (tmp_path / "kept").read_bytes()
        answers = context.Queue()
        children = [context.Process(target=_download_in_child,
                                    args=(http_server.port, name, str(tmp_path / f"{name}.{round_}"), kept, answers))
                    for name in list(bodies)[1:]]
        for child in children:
            child.start()
        parent_target = tmp_path / f"body0.{round_}"
        assert download.DownFile(f"http://127.0.0.1:{http_server.port}/file/body0?keep=1", str(parent_target))
        assert parent_target.read_bytes() == bodies["body0"], f"round {round_}: the parent's body was not its own"
        got = {}
        for _ in children:
            name, ok, body, own_connection = answers.get(timeout=TIME_LIMIT)
            got[name] = (ok, body == bodies[name], own_connection)
        for child in children:
            child.join(TIME_LIMIT)
            assert child.exitcode == 0
        assert got == {name: (True, True, True) for name in list(bodies)[1:]}, f"round {round_}"


def test_handlers_of_two_objects_calling_each_other_from_two_threads_never_hang():
    """Thread 1 calls a, thread 2 calls b; once both are inside their first event, a's handler calls
    b and b's handler calls a. Waiting for each other would never end: one of the calls is refused
    with an AutomationError, the other waits and runs."""
    a, b = varnok.DES(), varnok.DES()
    both_inside = threading.Barrier(2, timeout=TIME_LIMIT)
    nested = threading.local()
    inner_errors = []

    def calls(other):
        def handler(percent):
            if getattr(nested, "active", False):
                return
            nested.active = True
            try:
                if percent == 0:
                    both_inside.wait()
                    try:
                        assert decodes_to(other.EncodeString("inner", "k2"), "inner", "k2")
                    except varnok.AutomationError as error:
                        inner_errors.append(error)
                        raise
            finally:
                nested.active = False
        return handler

    a.on_progress = calls(b)
    b.on_progress = calls(a)
    outcomes = {}

    def run(name, des):
        try:
            outcomes[name] = des.EncodeString(name * 300, "k1")
        except varnok.AutomationError as error:
            outcomes[name] = error

    threads = [threading.Thread(target=run, args=(name, des), daemon=True) for name, des in (("a", a), ("b", b))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(TIME_LIMIT)
    assert not any(thread.is_alive() for thread in threads), "the calls deadlocked"
    refused = [name for name, outcome in outcomes.items() if isinstance(outcome, varnok.AutomationError)]
    assert len(refused) == 1, outcomes
    assert outcomes[refused[0]].number == CALL_REJECTED
    assert "deadlock" in outcomes[refused[0]].description
    assert [error.number for error in inner_errors] == [CALL_REJECTED]
    (served,) = set(outcomes) - set(refused)
    assert decodes_to(outcomes[served], served * 300, "k1")


@pytest.mark.parametrize("catches", [False, True], ids=["handler lets the error go", "handler catches it"])
@pytest.mark.parametrize("inner", ["EncodeString", "decodeString"])
def test_a_handler_calling_back_into_its_own_object_is_refused(inner, catches):
    des = varnok.DES()
    text = "outer text " * 30
    other_cipher = varnok.DES().EncodeString("other", "other key")
    inner_errors = []
    called_back = []

    def handler(percent):
        if percent != 0 or called_back:
            return
        called_back.append(True)  # once: the call from here raises events of its own
        try:
            if inner == "EncodeString":
                des.EncodeString("inner", "other key")
            else:
                des.decodeString(other_cipher, "other key")
        except varnok.AutomationError as error:
            inner_errors.append(error)
            if not catches:
                raise

    des.on_progress = handler
    if catches:
        assert decodes_to(des.EncodeString(text, "outer key"), text, "outer key")
    else:
        with pytest.raises(varnok.AutomationError) as raised:
            des.EncodeString(text, "outer key")
        assert raised.value.number == CALL_REJECTED
    assert [error.number for error in inner_errors] == [CALL_REJECTED]
    assert inner_errors[0].source == "varnok.DES"
    des.on_progress = None
    assert decodes_to(des.EncodeString(text, "again"), text, "again")


def test_a_fork_child_is_left_nothing_of_another_threads_handler_error():
    """Thread B's call has a Progress handler that raised, and goes on to its end; the main thread
    forks meanwhile. In the child B's call is over: the object's next call runs the child's own
    handler and returns its own result, and B's error stays B's."""
    des = varnok.DES()
    raised = threading.Event()
    outcome = []

    def failing(percent):
        raised.set()
        raise ValueError("thread B's handler")

    def call_on_b():
        try:
            outcome.append(des.EncodeString("x" * 200_000, "B's key"))
        except ValueError as error:
            outcome.append(error)

    des.on_progress = failing
    thread = threading.Thread(target=call_on_b, daemon=True)
    switch_interval = sys.getswitchinterval()
    # This thread keeps the GIL from its wake-up to the fork, so B, whose next event waits for the
    # GIL, is still inside its call when the process forks.
    sys.setswitchinterval(100)
    try:
        thread.start()
        assert raised.wait(TIME_LIMIT)
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                seen = []
                des.on_progress = seen.append
                status = 0 if decodes_to(des.EncodeString("child", "key"), "child", "key") and seen else 2
            finally:
                os._exit(status)
    finally:
        sys.setswitchinterval(switch_interval)
    thread.join(TIME_LIMIT)
    assert wait_for_child(pid) == 0, "the child's call raised, hung or did not run its own handler"
    assert len(outcome) == 1 and isinstance(outcome[0], ValueError)
