"""The stub varnok/__init__.pyi, written by the build from the class table, describes the module that was
built, and the package carries the py.typed marker that makes type checkers read it."""

import ast
import pathlib
import re

import pytest

import varnok

STUB = pathlib.Path(varnok.__file__).with_name("__init__.pyi")


@pytest.fixture(scope="module")
def stub_classes():
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def members_of(node):
    names = set()
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            names.add(item.name)
        elif isinstance(item, ast.AnnAssign):
            names.add(item.target.id)
    return names


def bound_classes():
    return [name for name, value in vars(varnok).items()
            if isinstance(value, type) and issubclass(value, varnok.Object) and value is not varnok.Object]


def test_stub_has_every_class_and_member(stub_classes):
    for name in bound_classes():
        cls = getattr(varnok, name)
        module_members = {member for member, value in vars(cls).items()
                          if not member.startswith("_") and (callable(value) or isinstance(value, property))}
        assert module_members <= members_of(stub_classes[name]), name


def test_stub_signatures_follow_the_table(stub_classes):
    des = {item.name: item for item in stub_classes["DES"].body if isinstance(item, ast.FunctionDef)}
    encode = des["EncodeString"]
    assert [a.arg for a in encode.args.args] == ["self", "v", "k"]
    assert ast.unparse(encode.args.args[1].annotation) == "str | PackedText | Ref[Any]"
    assert ast.unparse(encode.returns) == "str | PackedText"
    assert "dispatch id 0x6003000A" in ast.get_docstring(encode)
    port = stub_classes["HttpRequest"].body
    post = next(item for item in port if isinstance(item, ast.FunctionDef) and item.name == "PostInfo")
    assert ast.unparse(post.args.args[2].annotation) == "int | Ref[Any]"
    assert ast.unparse(post.args.args[4].annotation) == "str | PackedText"
    download = next(item for item in stub_classes["HttpDownload"].body if isinstance(item, ast.FunctionDef) and item.name == "DownFile")
    assert ast.unparse(download.returns) == "bool"
    assert "on_progress" in members_of(stub_classes["DES"])


def test_stub_docstrings_carry_the_reference(stub_classes):
    """The stub's docstrings hold the member's reference as help() shows it, backslashes included."""
    ini = {item.name: item for item in stub_classes["INIUtil"].body if isinstance(item, ast.FunctionDef)}
    doc = ast.get_docstring(ini["GetIniS"])
    assert "written with the default" in doc
    assert doc.count("Example:") == 1
    assert "$ tr -d '\\r' < app.ini" in ast.get_docstring(ini["DelIniKey"])
    assert "DES is broken cryptography" in ast.get_docstring(stub_classes["DES"])


def test_stub_module_functions():
    tree = ast.parse(STUB.read_text())
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    assert {"create", "set_codepage", "codepage"} <= functions
    for name in ("create", "set_codepage", "codepage", "AutomationError", "PackedText", "Ref", "Object"):
        assert hasattr(varnok, name)


def test_package_is_typed_and_has_its_version():
    assert STUB.with_name("py.typed").is_file()
    tree = ast.parse(STUB.read_text())
    declared = {node.target.id: ast.unparse(node.annotation) for node in tree.body if isinstance(node, ast.AnnAssign)}
    assert declared.get("__version__") == "str"
    assert re.fullmatch(r"\d+\.\d+\.\d+", varnok.__version__)
