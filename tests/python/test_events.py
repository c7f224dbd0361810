"""DES's Progress event in Python: handlers set as on_progress or connected, the percent they
return written back into the event, and failures of handlers."""

import gc
import weakref

import pytest

import varnok

MESSAGE = "x" * 200  # enough blocks for a run of in-loop events


def percents_of(des, handler_result=None):
    seen = []

    def handler(percent):
        seen.append(percent)
        return handler_result

    des.on_progress = handler
    des.EncodeString(MESSAGE, "key")
    return seen


def test_handler_sees_the_percent_rise_to_100():
    seen = percents_of(varnok.DES())
    assert seen[0] == 0 and seen[-1] == 100
    assert seen == sorted(seen) and len(seen) > 5


def test_a_returned_percent_changes_the_event():
    # Leaving 100 in the last in-loop event makes the closing event unnecessary.
    plain = percents_of(varnok.DES())
    changed = percents_of(varnok.DES(), handler_result=100)
    assert changed == plain[:-1]


def test_later_handlers_see_what_earlier_ones_returned():
    des = varnok.DES()
    seen_second = []
    des.connect(lambda percent: percent + 1000)
    des.connect(lambda percent: seen_second.append(percent))
    des.decodeString(des.EncodeString(MESSAGE, "key"), "key")
    assert seen_second and all(p >= 1000 for p in seen_second)


def test_connect_returns_a_disconnect():
    des = varnok.DES()
    seen = []
    disconnect = des.connect(seen.append, "progress")
    des.EncodeString("abc", "k")
    count = len(seen)
    assert count > 0
    disconnect()
    disconnect()  # a second time does nothing
    des.EncodeString("abc", "k")
    assert len(seen) == count


def test_on_progress_reads_back_and_none_disconnects():
    des = varnok.DES()
    seen = []
    assert des.on_progress is None
    des.on_progress = seen.append
    assert des.on_progress == seen.append
    des.on_progress = None
    des.EncodeString("abc", "k")
    assert seen == []


def test_a_failing_handler_fails_the_call_and_leaves_the_object_usable():
    des = varnok.DES()
    des.on_progress = lambda percent: 1 / 0
    with pytest.raises(ZeroDivisionError):
        des.EncodeString(MESSAGE, "key")
    des.on_progress = None
    assert des.decodeString(des.EncodeString("still", "key"), "key") == "still"


def test_a_percent_of_the_wrong_kind_is_a_type_mismatch():
    des = varnok.DES()
    des.on_progress = lambda percent: "half"
    with pytest.raises(varnok.AutomationError) as raised:
        des.EncodeString(MESSAGE, "key")
    assert (raised.value.number, raised.value.source) == (0x800A000D, "varnok.DES")


@pytest.mark.parametrize("make, error", [
    (lambda: varnok.Base64().connect(print), TypeError),
    (lambda: varnok.DES().connect(print, "Finished"), ValueError),
    (lambda: varnok.DES().connect("not callable"), TypeError),
    (lambda: setattr(varnok.DES(), "on_progress", 5), TypeError),
])
def test_connect_errors(make, error):
    with pytest.raises(error):
        make()


def test_handler_that_refers_to_its_object_is_collected():
    des = varnok.DES()
    des.on_progress = lambda percent: des and None
    alive = weakref.ref(des)
    del des
    gc.collect()
    assert alive() is None
