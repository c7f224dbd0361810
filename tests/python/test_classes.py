"""Every class of the library and every member of its interface, reached from Python through
late-bound dispatch, compared with what the varnok command reports for the same tables."""

import datetime
import os
import pathlib
import re
import subprocess
import sys

import pytest

import varnok


def command_output(command, *args):
    return subprocess.run([command, *args], check=True, capture_output=True, text=True).stdout


@pytest.fixture(scope="module")
def class_names(varnok_command):
    return [line.split()[0] for line in command_output(varnok_command, "--list").splitlines()[1:]]


def described_members(command, class_name):
    """(dispatch id, member name, kind) of every member row that `varnok describe` prints; the
    kind of an event interface's rows is "event"."""
    rows = []
    in_events = False
    for line in command_output(command, "describe", class_name).splitlines():
        in_events = in_events or line.startswith("events ")
        match = re.match(r"\s+(0x[0-9A-F]{8})\s+(\w+)( \((read|write)\))?\s", line)
        if match:
            rows.append((match.group(1), match.group(2), "event" if in_events else match.group(4) or "method"))
    return rows


def test_every_class_is_created_by_each_name(class_names):
    assert "DES" in class_names and "INIUtil" in class_names
    for name in class_names:
        cls = getattr(varnok, name)
        for spelling in (name, "varnok." + name, name.upper(), "VARNOK." + name.lower()):
            assert type(varnok.create(spelling)) is cls, spelling
        assert type(cls()) is cls
        assert issubclass(cls, varnok.Object)


def test_unknown_class_cannot_be_created():
    with pytest.raises(varnok.AutomationError) as raised:
        varnok.create("varnok.Nothing")
    assert raised.value.number == 0x800A01AD


def test_every_member_is_on_its_class_with_its_table_entry(varnok_command, class_names):
    for name in class_names:
        cls = getattr(varnok, name)
        members = described_members(varnok_command, name)
        assert members, name
        for dispatch_id, member, kind in members:
            if kind == "event":
                assert f"{member}, handled by on_{member.lower()}" in cls.__doc__, (name, member)
                continue
            attribute = getattr(cls, member)
            assert f"dispatch id {dispatch_id}" in attribute.__doc__, (name, member)
            if kind == "method":
                assert callable(attribute), (name, member)
            else:
                assert isinstance(attribute, property), (name, member)


def test_help_shows_the_members():
    shown = subprocess.run([sys.executable, "-c", "import varnok; help(varnok.DES)"], capture_output=True, text=True,
                           env={"PYTHONPATH": str(pathlib.Path(varnok.__file__).parent.parent), "PAGER": "cat", "PATH": "/usr/bin:/bin"})
    assert "EncodeString(self, v, k)" in shown.stdout
    assert "decodeString(self, v, k)" in shown.stdout
    assert "on_progress" in shown.stdout
    assert "never to protect a new secret" in shown.stdout
    assert "Incorrect size descriptor in DES decryption" in shown.stdout


def test_docstrings_carry_the_reference(varnok_command):
    """help() shows what `varnok describe CLASS MEMBER` shows: both come from the member tables."""
    described = command_output(varnok_command, "describe", "INIUtil", "GetIniS")
    doc = varnok.INIUtil.GetIniS.__doc__
    for line in ("Reads a key; a key that is missing or empty is written with the default,",
                 "  $ varnok --set iniFileName=app.ini INIUtil GetIniS main color blue"):
        assert line in described
        assert line in doc
    assert "The INI file the other members work on" in varnok.INIUtil.iniFileName.__doc__


@pytest.mark.parametrize("spelling", ["EncodeBase64String", "encodebase64string", "ENCODEBASE64STRING"])
def test_members_are_found_in_any_letter_case(spelling):
    assert getattr(varnok.Base64(), spelling)("Hello, world") == "SGVsbG8sIHdvcmxk"


def test_properties_read_and_write_as_attributes_in_any_letter_case():
    ini = varnok.INIUtil()
    assert ini.iniFileName == ""
    ini.iniFileName = "app.ini"
    assert ini.iniFileName == "app.ini"
    ini.INIFILENAME = "other.ini"
    assert ini.inifilename == "other.ini"


@pytest.mark.parametrize("name", ["NoSuchMember", "iniFileNam", "_private"])
def test_names_the_object_does_not_know_are_attribute_errors(name):
    ini = varnok.INIUtil()
    assert not hasattr(ini, name)
    with pytest.raises(AttributeError, match="0x800A01B6"):
        setattr(ini, name, "x")


# Class, member, arguments, result: one call of each member whose result depends only on them.
CALLS = [
    ("Base64", "EncodeBase64String", ("Hello, world",), "SGVsbG8sIHdvcmxk"),
    ("Base64", "decodeBase64String", ("SGVsbG8sIHdvcmxk",), "Hello, world"),
    ("Base64", "EncodeBase64Byte", (b"\x00\xff\x10",), "AP8Q"),
    ("Base64", "decodeBase64Byte", ("AP8Q",), b"\x00\xff\x10"),
    ("Base64", "decodeBase64Byte", ("not base64!",), None),
    ("UTF8", "EncodeUTF8", ("\u00e9",), "\ua9c3"),
    ("UTF8", "EncodeUTF8", ("a\u00e9",), varnok.PackedText(b"a\xc3\xa9")),
    ("UTF8", "DecodeUTF8", (varnok.PackedText(b"a\xc3\xa9"),), "a\u00e9"),
    ("UTF8", "Decode", (b"\xe4\xb8\xad",), "\u4e2d"),
    ("HttpRequest", "UrlEncode", ("a b&\u00e9~",), "a%20b%26%C3%A9%7E"),
    ("INIUtil", "AppProFileName", ("app.ini",), "app.ini"),
]


@pytest.mark.parametrize("class_name, member, args, result", CALLS, ids=[f"{c[0]}.{c[1]}-{i}" for i, c in enumerate(CALLS)])
def test_member_results(class_name, member, args, result):
    got = getattr(varnok.create(class_name), member)(*args)
    assert got == result
    assert type(got) is type(result)


def test_des_round_trip():
    des = varnok.DES()
    cipher = des.EncodeString("a secret message", "key")
    assert re.fullmatch(r"[A-Za-z0-9+/]+=*", cipher)
    assert des.decodeString(cipher, "key") == "a secret message"


def test_ini_members_work_on_the_named_file(tmp_path):
    path = tmp_path / "app.ini"
    ini = varnok.INIUtil()
    ini.iniFileName = str(path)
    assert ini.GetIniS("Main", "Mode", "fast") == "fast"  # seeds the missing key
    ini.SetIniS("Main", "User", "ann")
    ini.SetIniS("Other", "Key", "1")
    assert ini.GetIniS("Main", "User", "none") == "ann"
    ini.DelIniKey("Main", "Mode")
    ini.DelIniSec("Other")
    text = path.read_text()
    assert "User=ann" in text and "Mode" not in text and "Other" not in text


def test_log_members_write_the_library_logs(library_logs):
    logs = varnok.LogTools()
    when = datetime.datetime(2024, 5, 6, 7, 8, 9)
    logs.WriteLog(when, "import", "42 rows")
    logs.WriteErr(when, "loader", "bad row", varnok.AutomationError(0x800A0009, "Subscript out of range"))
    data = library_logs["Data.log"].read_text()
    error = library_logs["Error.log"].read_text()
    assert "DATE->2024-05-06 07:08:09" in data and "NAME->import" in data and "INFO->42 rows" in data
    assert "LOCA->loader" in error and "DESC->bad row" in error and "DESC->Subscript out of range" in error


def test_post_info_posts_the_form_and_returns_the_answer(http_server):
    http_server.body("answer.txt", "r\u00e9ponse: ok".encode())
    answer = varnok.HttpRequest().PostInfo("127.0.0.1", http_server.port, "/file/answer.txt", "name=ann&x=1")
    assert answer == "r\u00e9ponse: ok"
    (request,) = http_server.requests()
    assert request.startswith(b"POST /file/answer.txt ")
    assert request.endswith(b"\r\n\r\nname=ann&x=1")


def test_down_file_saves_the_url(http_server, tmp_path):
    http_server.body("data.bin", bytes(range(256)) * 4)
    target = tmp_path / "data.bin"
    download = varnok.HttpDownload()
    assert download.DownFile(f"http://127.0.0.1:{http_server.port}/file/data.bin", str(target)) is True
    assert target.read_bytes() == bytes(range(256)) * 4
    assert download.DownFile(f"http://127.0.0.1:{http_server.port}/file/data.bin", str(tmp_path / "no" / "dir")) is False
