"""Fork children of a process whose threads write an INI file: a child inherits the descriptors
those writers held, their locks included, and must neither wait on them nor make its parent wait:
its own first write of that file lands at once, with os.fork and with multiprocessing's "fork"."""

import multiprocessing
import os
import threading
import time

import varnok
from test_fork import TIME_LIMIT, wait_for_child


def _write_and_read_back(path, key):
    ini = varnok.INIUtil()
    ini.iniFileName = path
    ini.SetIniS("Child", key, "child value")
    return ini.GetIniS("Child", key, "missing") == "child value"


class Writers:
    """Threads that keep writing one INI file until stopped."""

    def __init__(self, path, count=4):
        self.stop = threading.Event()
        self.writes = 0
        self.threads = [threading.Thread(target=self._write, args=(path, n), daemon=True) for n in range(count)]
        for thread in self.threads:
            thread.start()
        while self.writes < count:
            time.sleep(0.001)

    def _write(self, path, number):
        ini = varnok.INIUtil()
        ini.iniFileName = path
        n = 0
        while not self.stop.is_set():
            ini.SetIniS("Parent", f"w{number}k{n % 50}", "parent value")
            self.writes += 1
            n += 1

    def join(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(TIME_LIMIT)


def test_os_fork_children_write_the_file_threads_were_writing(tmp_path):
    path = str(tmp_path / "shared.ini")
    writers = Writers(path)
    try:
        pids = []
        for n in range(20):
            pid = os.fork()
            if pid == 0:
                os._exit(0 if _write_and_read_back(path, f"c{n}") else 1)
            pids.append(pid)
            time.sleep(0.02)
        codes = [wait_for_child(pid) for pid in pids]
    finally:
        writers.join()
    assert codes == [0] * len(pids), "None: hung; 1: the child's write was lost"


def _child(path, key, answers):
    answers.put((key, _write_and_read_back(path, key)))


def test_multiprocessing_fork_children_write_the_file_threads_were_writing(tmp_path):
    path = str(tmp_path / "shared.ini")
    context = multiprocessing.get_context("fork")
    answers = context.Queue()
    writers = Writers(path)
    try:
        children = [context.Process(target=_child, args=(path, f"c{n}", answers)) for n in range(5)]
        for child in children:
            child.start()
        got = dict(answers.get(timeout=TIME_LIMIT) for _ in children)
        for child in children:
            child.join(TIME_LIMIT)
    finally:
        writers.join()
    assert got == {f"c{n}": True for n in range(5)}
    assert [child.exitcode for child in children] == [0] * 5
