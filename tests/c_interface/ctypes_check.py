#!/usr/bin/env python3
"""The C interface of libvarnok from Python's ctypes, as any language's foreign function interface
reaches it (not through the varnok module): every class, typed values both ways, events,
by-reference write-back and failures.

Usage: ctypes_check.py LIBVARNOK TEST_DATA_DIR"""

import ctypes
import pathlib
import subprocess
import sys
import tempfile
import unittest

LIBRARY = sys.argv[1] if len(sys.argv) > 1 else ""
DATA_DIR = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else ".")

OK, AUTOMATION, ARGUMENT = 0, 1, 2
TYPE_INT32, TYPE_BOOLEAN, TYPE_TEXT, TYPE_BYTES = 3, 4, 7, 8

lib = ctypes.CDLL(LIBRARY)
Handle = ctypes.c_void_p
ErrorSlot = ctypes.POINTER(Handle)
EventCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(Handle), ctypes.c_size_t)


def declare(name, result, *arguments):
    function = getattr(lib, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


status_text = declare("varnok_status_text", ctypes.c_char_p, ctypes.c_int)
error_number = declare("varnok_error_number", ctypes.c_int32, Handle)
error_description = declare("varnok_error_description", ctypes.c_char_p, Handle)
error_source = declare("varnok_error_source", ctypes.c_char_p, Handle)
error_free = declare("varnok_error_free", None, Handle)
value_new = declare("varnok_value_new", ctypes.c_int, ctypes.POINTER(Handle), ErrorSlot)
value_free = declare("varnok_value_free", None, Handle)
value_type = declare("varnok_value_type", ctypes.c_int, Handle)
set_int32 = declare("varnok_value_set_int32", ctypes.c_int, Handle, ctypes.c_int32, ErrorSlot)
set_date = declare("varnok_value_set_date", ctypes.c_int, Handle, ctypes.c_double, ErrorSlot)
set_text_utf8 = declare("varnok_value_set_text_utf8", ctypes.c_int, Handle, ctypes.c_char_p, ctypes.c_size_t, ErrorSlot)
set_text_utf16 = declare("varnok_value_set_text_utf16", ctypes.c_int, Handle, ctypes.POINTER(ctypes.c_uint16),
                         ctypes.c_size_t, ErrorSlot)
set_bytes = declare("varnok_value_set_bytes", ctypes.c_int, Handle, ctypes.c_char_p, ctypes.c_size_t, ErrorSlot)
set_absent = declare("varnok_value_set_absent_bytes", ctypes.c_int, Handle, ErrorSlot)
set_error_object = declare("varnok_value_set_error_object", ctypes.c_int, Handle, ctypes.c_int32,
                           ctypes.c_char_p, ctypes.c_char_p, ErrorSlot)
get_int32 = declare("varnok_value_int32", ctypes.c_int, Handle, ctypes.POINTER(ctypes.c_int32), ErrorSlot)
get_boolean = declare("varnok_value_boolean", ctypes.c_int, Handle, ctypes.POINTER(ctypes.c_int), ErrorSlot)
get_text_utf8 = declare("varnok_value_text_utf8", ctypes.c_int, Handle, ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t), ErrorSlot)
get_text_utf16 = declare("varnok_value_text_utf16", ctypes.c_int, Handle,
                         ctypes.POINTER(ctypes.POINTER(ctypes.c_uint16)), ctypes.POINTER(ctypes.c_size_t), ErrorSlot)
get_bytes = declare("varnok_value_bytes", ctypes.c_int, Handle, ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                    ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_int), ErrorSlot)
create = declare("varnok_create", ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(Handle), ErrorSlot)
release = declare("varnok_release", None, Handle)
call = declare("varnok_call", ctypes.c_int, Handle, ctypes.c_char_p, ctypes.POINTER(Handle), ctypes.c_size_t,
               Handle, ErrorSlot)
put = declare("varnok_put", ctypes.c_int, Handle, ctypes.c_char_p, Handle, ErrorSlot)
on_event = declare("varnok_on_event", ctypes.c_int, Handle, EventCallback, ctypes.c_void_p, ErrorSlot)


class Failure(Exception):
    def __init__(self, status, number, description, source):
        super().__init__(f"{status_text(status).decode()}: 0x{number & 0xFFFFFFFF:08X} {description} ({source})")
        self.status, self.number, self.description, self.source = status, number & 0xFFFFFFFF, description, source


def checked(function, *arguments):
    """Calls `function` with an error slot last; raises Failure with the error it hands out."""
    error = Handle()
    status = function(*arguments, ctypes.byref(error))
    if status != OK:
        failure = Failure(status, error_number(error), error_description(error).decode(), error_source(error).decode())
        error_free(error)
        raise failure
    return status


class Value:
    """One varnok_value, freed with the object."""

    def __init__(self, content=None):
        self.handle = Handle()
        checked(value_new, ctypes.byref(self.handle))
        if isinstance(content, bool):
            raise TypeError("Booleans are written through set_boolean")
        if isinstance(content, int):
            checked(set_int32, self.handle, content)
        elif isinstance(content, str):
            data = content.encode()
            checked(set_text_utf8, self.handle, data, len(data))
        elif isinstance(content, bytes):
            checked(set_bytes, self.handle, content, len(content))

    def __del__(self):
        value_free(self.handle)

    def text(self):
        text, length = ctypes.c_char_p(), ctypes.c_size_t()
        checked(get_text_utf8, self.handle, ctypes.byref(text), ctypes.byref(length))
        return ctypes.string_at(text, length.value).decode()

    def units(self):
        units, length = ctypes.POINTER(ctypes.c_uint16)(), ctypes.c_size_t()
        checked(get_text_utf16, self.handle, ctypes.byref(units), ctypes.byref(length))
        return [units[i] for i in range(length.value)]

    def bytes(self):
        data, length, present = ctypes.POINTER(ctypes.c_uint8)(), ctypes.c_size_t(), ctypes.c_int()
        checked(get_bytes, self.handle, ctypes.byref(data), ctypes.byref(length), ctypes.byref(present))
        return bytes(data[i] for i in range(length.value)) if present.value else None

    def int32(self):
        number = ctypes.c_int32()
        checked(get_int32, self.handle, ctypes.byref(number))
        return number.value

    def boolean(self):
        truth = ctypes.c_int()
        checked(get_boolean, self.handle, ctypes.byref(truth))
        return bool(truth.value)


class Object:
    def __init__(self, name):
        self.handle = Handle()
        checked(create, name.encode(), ctypes.byref(self.handle))

    def __del__(self):
        release(self.handle)

    def call(self, member, *args):
        values = [arg if isinstance(arg, Value) else Value(arg) for arg in args]
        array = (Handle * max(len(values), 1))(*[value.handle for value in values])
        result = Value()
        checked(call, self.handle, member.encode(), array, len(values), result.handle)
        return result


class HttpServer:
    """tests/data/http_test_server.py on 127.0.0.1."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        (self.root / "bodies").mkdir(parents=True)
        (self.root / "requests").mkdir()
        self.process = subprocess.Popen([sys.executable, str(DATA_DIR / "http_test_server.py"), str(self.root), "plain:0"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("ports "):
            raise RuntimeError(f"the HTTP test server did not start: {line!r}")
        self.port = int(line.split()[1])

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.process.stdout.close()


class EveryClass(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.directory = pathlib.Path(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def test_base64_text_bytes_and_absent_arrays(self):
        codec = Object("varnok.Base64")
        self.assertEqual(codec.call("EncodeBase64String", "hi").text(), "aGk=")
        self.assertEqual(codec.call("decodeBase64String", "aGk=").text(), "hi")
        self.assertEqual(codec.call("EncodeBase64Byte", b"\x00\xff").text(), "AP8=")
        self.assertEqual(codec.call("decodeBase64Byte", "AP8=").bytes(), b"\x00\xff")
        self.assertIsNone(codec.call("decodeBase64Byte", "!!").bytes())
        absent = Value()
        checked(set_absent, absent.handle)
        self.assertEqual(value_type(absent.handle), TYPE_BYTES)
        self.assertIsNone(absent.bytes())

    def test_utf8_both_text_forms(self):
        converter = Object("UTF8")
        units = Value()
        checked(set_text_utf16, units.handle, (ctypes.c_uint16 * 2)(0xD83D, 0xDE00), 2)
        packed = converter.call("EncodeUTF8", units)
        self.assertEqual(packed.bytes(), "😀".encode())
        self.assertEqual(converter.call("DecodeUTF8", packed).units(), [0xD83D, 0xDE00])
        self.assertEqual(converter.call("Decode", "é".encode()).text(), "é")

    def test_des_round_trip_with_progress_events(self):
        cipher = Object("DES")
        seen = []

        @EventCallback
        def handler(context, event, args, count):
            number = ctypes.c_int32()
            get_int32(args[0], ctypes.byref(number), None)
            seen.append((event.decode(), count, number.value))

        checked(on_event, cipher.handle, handler, None)
        sealed = cipher.call("EncodeString", "x" * 100, "key")
        self.assertEqual(seen[-1], ("Progress", 1, 100))
        self.assertGreater(len(seen), 2)
        self.assertEqual(cipher.call("decodeString", sealed, "key").text(), "x" * 100)
        checked(on_event, cipher.handle, EventCallback(), None)  # disconnects
        before = len(seen)
        cipher.call("EncodeString", "y", "key")
        self.assertEqual(len(seen), before)

    def test_events_of_a_class_without_them_are_refused(self):
        codec = Object("Base64")
        with self.assertRaises(Failure) as raised:
            checked(on_event, codec.handle, EventCallback(lambda *a: None), None)
        self.assertEqual(raised.exception.status, AUTOMATION)

    def test_ini_util_property_and_members(self):
        ini = Object("INIUtil")
        path = str(self.directory / "a.ini")
        name = Value(path)
        checked(put, ini.handle, b"iniFileName", name.handle)
        self.assertEqual(ini.call("iniFileName").text(), path)
        ini.call("SetIniS", "Main", "Colour", "blue")
        self.assertEqual(ini.call("GetIniS", "Main", "Colour", "none").text(), "blue")
        ini.call("DelIniKey", "Main", "Colour")
        self.assertEqual(ini.call("GetIniS", "Main", "Colour", "none").text(), "none")
        self.assertEqual(ini.call("AppProFileName", 7).int32(), 7)

    def test_log_tools_takes_dates_and_error_objects(self):
        logs = Object("LogTools")
        date = Value()
        checked(set_date, date.handle, 45000.5)
        error = Value()
        checked(set_error_object, error.handle, 5, b"bad", b"py")
        logs.call("WriteLog", date, "ctypes", "record")
        logs.call("WriteErr", date, "ctypes", "what", error)

    def test_http_request_posts_and_writes_the_port_back(self):
        server = HttpServer(self.directory / "http")
        try:
            (server.root / "bodies" / "answer.txt").write_bytes("é ok".encode())
            request = Object("HttpRequest")
            self.assertEqual(request.call("UrlEncode", "a b").text(), "a%20b")
            port = Value(server.port)
            answer = request.call("PostInfo", "127.0.0.1", port, "/file/answer.txt", "a=1")
            self.assertEqual(answer.text(), "é ok")
            self.assertEqual(port.int32(), server.port)
            refused = Value(0)
            request.call("PostInfo", "127.0.0.1", refused, "/x", "a=1")
            self.assertEqual(refused.int32(), 80)
            self.assertEqual(value_type(refused.handle), TYPE_INT32)
        finally:
            server.stop()

    def test_http_download_fetches_into_a_file(self):
        server = HttpServer(self.directory / "http")
        try:
            (server.root / "bodies" / "data.bin").write_bytes(b"\x00\x01payload")
            download = Object("HttpDownload")
            target = self.directory / "fetched.bin"
            fetched = download.call("DownFile", f"http://127.0.0.1:{server.port}/file/data.bin", str(target))
            self.assertEqual(value_type(fetched.handle), TYPE_BOOLEAN)
            self.assertTrue(fetched.boolean())
            self.assertEqual(target.read_bytes(), b"\x00\x01payload")
            refused = download.call("DownFile", "http://127.0.0.1:1/x", str(self.directory / "no"))
            self.assertFalse(refused.boolean())
        finally:
            server.stop()


class Failures(unittest.TestCase):
    def test_automation_errors_carry_number_description_and_source(self):
        cases = [
            (lambda: Object("Nothing"), 0x800A01AD, "ActiveX component can't create object"),
            (lambda: Object("Base64").call("NoSuchMember"), 0x800A01B6, "Object doesn't support this property or method"),
            (lambda: Object("Base64").call("EncodeBase64String"), 0x800A01C2,
             "Wrong number of arguments or invalid property assignment"),
            (lambda: Value("twelve").int32(), 0x800A000D, "Type mismatch"),
            (lambda: Value("99999999999").int32(), 0x800A0006, "Overflow"),
        ]
        for make, number, description in cases:
            with self.subTest(description=description):
                with self.assertRaises(Failure) as raised:
                    make()
                self.assertEqual(raised.exception.status, AUTOMATION)
                self.assertEqual(raised.exception.number, number)
                self.assertEqual(raised.exception.description, description)

    def test_dispatch_errors_name_the_class(self):
        with self.assertRaises(Failure) as raised:
            Object("varnok.base64").call("NoSuchMember")
        self.assertEqual(raised.exception.source, "varnok.Base64")

    def test_malformed_calls_are_argument_errors(self):
        converter, value = Object("UTF8"), Value()
        cases = [
            ("null object", lambda: checked(call, None, b"x", None, 0, None)),
            ("null member name", lambda: checked(call, converter.handle, None, None, 0, None)),
            ("null arguments", lambda: checked(call, converter.handle, b"Decode", None, 1, None)),
            ("null class name", lambda: checked(create, None, ctypes.byref(Handle()))),
            ("null text", lambda: checked(set_text_utf8, value.handle, None, 3)),
            ("null value", lambda: checked(set_int32, None, 1)),
        ]
        for description, make in cases:
            with self.subTest(description=description):
                with self.assertRaises(Failure) as raised:
                    make()
                self.assertEqual(raised.exception.status, ARGUMENT)
                self.assertEqual(raised.exception.description, description)

    def test_an_error_slot_may_be_left_out(self):
        self.assertEqual(create(b"Nothing", ctypes.byref(Handle()), None), AUTOMATION)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
