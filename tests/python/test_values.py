"""How Python values cross into the frame and back, by-reference write-back, and the errors of
values that do not fit."""

import datetime

import pytest

import varnok

E = varnok.AutomationError
TYPE_MISMATCH = 0x800A000D
OVERFLOW = 0x800A0006
WRONG_ARGUMENT_COUNT = 0x800A01C2


def echo(value):
    """The value after a trip into a variant parameter and back (AppProFileName returns it)."""
    return varnok.INIUtil().AppProFileName(value)


# Value passed, value expected back.
ROUND_TRIPS = [
    ("plain", "plain"),
    ("", ""),
    ("\u4e2d\u6587 \U0001F600", "\u4e2d\u6587 \U0001F600"),
    ("lone \ud800 and \udfff", "lone \ud800 and \udfff"),
    (b"\x00\x01\xff", b"\x00\x01\xff"),
    (bytearray(b"ab"), b"ab"),
    (b"", b""),
    (None, None),
    (True, True),
    (False, False),
    (0, 0),
    (-2**31, -2**31),
    (2**31 - 1, 2**31 - 1),
    (2.5, 2.5),
    (datetime.datetime(2024, 2, 29, 23, 59, 58), datetime.datetime(2024, 2, 29, 23, 59, 58)),
    (datetime.datetime(1899, 12, 29, 6, 0), datetime.datetime(1899, 12, 29, 6, 0)),
    (datetime.date(2000, 1, 1), datetime.datetime(2000, 1, 1)),
    (varnok.PackedText(b"odd"), varnok.PackedText(b"odd")),
]


@pytest.mark.parametrize("value, expected", ROUND_TRIPS, ids=[repr(v)[:30] for v, _ in ROUND_TRIPS])
def test_round_trip_through_a_variant(value, expected):
    back = echo(value)
    assert back == expected
    assert type(back) is type(expected)


def test_error_object_round_trip():
    back = echo(E(0x800A0035, "File not found", "varnok.INIUtil"))
    assert (type(back), back.number, back.description, back.source) == (E, 0x800A0035, "File not found", "varnok.INIUtil")


def test_dates_reach_the_member_as_automation_dates(library_logs):
    varnok.LogTools().WriteLog(datetime.datetime(1999, 12, 31, 23, 59, 59), "n", "m")
    assert "DATE->1999-12-31 23:59:59" in library_logs["Data.log"].read_text()


@pytest.mark.parametrize("value, expected", [
    (12, "MTI="),                 # an integer converted to text by the frame
    (True, "VHJ1ZQ=="),           # "True"
    (b"a\x00", "YQ=="),           # a byte array as the packed byte text "a"
])
def test_the_frame_converts_to_the_declared_type(value, expected):
    assert varnok.Base64().EncodeBase64String(value) == expected


def test_none_is_an_absent_byte_array_for_a_byte_array_parameter():
    # An absent array has no bounds to ask for; an empty one has.
    assert varnok.Base64().EncodeBase64Byte(b"") == ""
    with pytest.raises(E) as raised:
        varnok.Base64().EncodeBase64Byte(None)
    assert raised.value.number == 0x800A0009


def test_text_under_another_code_page(codepage):
    codepage(936)
    assert varnok.codepage() == 936
    assert varnok.Base64().EncodeBase64String("\u4e2d") == "1tA="
    codepage(1252)
    assert varnok.Base64().EncodeBase64String("\u4e2d") == "Pw=="  # "?"


# 1200, 1201, 12000, 12001 and 65000 are Unicode encodings (UTF-16, UTF-32, UTF-7), not ANSI
# code pages.
@pytest.mark.parametrize("page", [12345, 1200, 1201, 12000, 12001, 65000])
def test_unknown_code_page_changes_nothing(codepage, page):
    codepage(936)
    with pytest.raises(ValueError):
        varnok.set_codepage(page)
    assert varnok.codepage() == 936


# Class, member, arguments, the error: an AutomationError number, or a Python exception type
# for values that have no automation form at all.
ERRORS = [
    ("HttpRequest", "UrlEncode", (2**31,), OVERFLOW),
    ("HttpRequest", "UrlEncode", (-2**31 - 1,), OVERFLOW),
    ("HttpRequest", "UrlEncode", (2**80,), OVERFLOW),
    ("HttpRequest", "PostInfo", ("127.0.0.1", "eighty", "/", ""), TYPE_MISMATCH),
    ("HttpRequest", "PostInfo", ("127.0.0.1", 1e10, "/", ""), OVERFLOW),
    ("Base64", "EncodeBase64Byte", (5,), TYPE_MISMATCH),
    ("Base64", "EncodeBase64String", (None, None), WRONG_ARGUMENT_COUNT),
    ("Base64", "EncodeBase64String", (), WRONG_ARGUMENT_COUNT),
    ("DES", "EncodeString", ("v",), WRONG_ARGUMENT_COUNT),
    ("DES", "decodeString", ("", "k"), 0x800A0009),
    ("LogTools", "WriteLog", (datetime.datetime(99, 12, 31), "n", "m"), OVERFLOW),
    ("LogTools", "WriteErr", (datetime.datetime(2000, 1, 1), "l", "d", "not an error object"), TYPE_MISMATCH),
    ("Base64", "EncodeBase64String", ([1, 2],), TypeError),
    ("Base64", "EncodeBase64String", ({"a": 1},), TypeError),
    ("Base64", "EncodeBase64String", (varnok.Ref(varnok.Ref("x")),), TypeError),
]


@pytest.mark.parametrize("class_name, member, args, error", ERRORS,
                         ids=[f"{e[0]}.{e[1]}-{i}" for i, e in enumerate(ERRORS)])
def test_errors(class_name, member, args, error, library_logs):
    call = getattr(varnok.create(class_name), member)
    if isinstance(error, int):
        with pytest.raises(E) as raised:
            call(*args)
        assert raised.value.number == error
        assert raised.value.source == "varnok." + class_name
    else:
        with pytest.raises(error):
            call(*args)


def test_error_reads_like_the_command():
    with pytest.raises(E) as raised:
        varnok.DES().decodeString("", "k")
    error = raised.value
    assert isinstance(error, Exception)
    assert (error.number, error.description, error.source) == (0x800A0009, "Subscript out of range", "varnok.DES")
    assert str(error) == "error 0x800A0009: Subscript out of range (varnok.DES)"


def test_des_size_descriptor_error_is_the_library_own():
    des = varnok.DES()
    cipher = des.EncodeString("message", "right key")
    with pytest.raises(E) as raised:
        des.decodeString(cipher, "wrong key")
    assert raised.value.number == 0x80040000


def test_object_stays_usable_after_an_error():
    des = varnok.DES()
    with pytest.raises(E):
        des.decodeString("", "k")
    assert des.decodeString(des.EncodeString("again", "k"), "k") == "again"


def test_port_zero_is_written_back_as_80_into_a_ref_only(http_server_on_80):
    http_server_on_80.body("answer.txt", b"from port 80")
    port = varnok.Ref(0)
    assert varnok.HttpRequest().PostInfo("127.0.0.1", port, "/file/answer.txt", "a=b") == "from port 80"
    assert port.value == 80
    # A plain 0 works the same way; there is simply nothing to write back into.
    assert varnok.HttpRequest().PostInfo("127.0.0.1", 0, "/file/answer.txt", "a=b") == "from port 80"
    assert len(http_server_on_80.requests()) == 2


def test_text_written_back_after_its_ansi_round_trip(http_server):
    http_server.body("x", b"ok")
    srv, port, script = varnok.Ref("127.0.0.1"), varnok.Ref(http_server.port), varnok.Ref("/file/x?\u4e2d")
    assert varnok.HttpRequest().PostInfo(srv, port, script, "") == "ok"
    assert (srv.value, port.value, script.value) == ("127.0.0.1", http_server.port, "/file/x??")


def test_members_that_change_nothing_leave_refs_alone():
    text, key = varnok.Ref("message"), varnok.Ref("key")
    original = text.value
    cipher = varnok.DES().EncodeString(text, key)
    assert text.value is original and key.value == "key"
    assert varnok.DES().decodeString(varnok.Ref(cipher), key) == "message"


def test_packed_text_holds_its_bytes():
    packed = varnok.PackedText(bytearray(b"abc"))
    assert packed.data == bytes(packed) == b"abc"
    assert packed == varnok.PackedText(b"abc") and packed != varnok.PackedText(b"abd")
    assert hash(packed) == hash(varnok.PackedText(b"abc"))
    assert repr(packed) == "PackedText(b'abc')"
