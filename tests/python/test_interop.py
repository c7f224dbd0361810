"""DES messages made in Python read by the varnok command (a real child process), and back."""

import subprocess

import pytest

import varnok

MESSAGES = ["short", "a message of several blocks " * 5, "caf\u00e9 cr\u00e8me", ""]


def run(command, *args):
    done = subprocess.run([command, *args], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("message", MESSAGES)
def test_python_cipher_is_read_by_the_command_and_back(varnok_command, message):
    cipher = varnok.DES().EncodeString(message, "shared key")
    assert run(varnok_command, "DES", "decodeString", cipher, "shared key") == message + "\n"
    command_cipher = run(varnok_command, "DES", "EncodeString", "text:" + message, "shared key").strip()
    assert varnok.DES().decodeString(command_cipher, "shared key") == message


def test_under_code_page_936(varnok_command, codepage):
    codepage(936)
    cipher = varnok.DES().EncodeString("\u4e2d\u6587", "k")
    assert run(varnok_command, "--codepage", "936", "DES", "decodeString", cipher, "k") == "\u4e2d\u6587\n"
