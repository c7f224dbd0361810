#!/usr/bin/env python3
"""Compares the library's registration as the generator lists it with registry exports.

  registration_compare.py --expected LISTING [--column NAME=EXPORT]... [--absent NAME=EXPORT]...
                          [--allowed FILE]

LISTING is `varnok_registration_source reg` output; each EXPORT a registry editor's export file
(`regedit /E`, or the native client's `export` mode; UTF-16 or UTF-8). Keys are compared below the classes root, whichever root an export uses
(HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE\\Software\\Classes, its Wow6432Node view, or
HKEY_CURRENT_USER\\Software\\Classes), without regard to letter case.

A --column must hold, within the subtrees the listing names (each CLSID\\{...}, Interface\\{...},
TypeLib\\{...} and programmatic identifier), exactly the listing's values and keys: every value
missing, extra or changed, and every extra key, is a difference. An --absent export must hold
none of those subtrees. A difference passes only when the --allowed file names it:

  COLUMN  KIND  KEY-PATTERN  VALUE-NAME  REASON...

KIND is missing, extra, changed or extra-key; KEY-PATTERN a shell pattern over the key below the
classes root; VALUE-NAME the value's name, "@" for the default value, "-" for a key. Prints every
difference and one line "registration_compare: N passed, M failed", N and M counting columns.
"""
import argparse
import fnmatch
import sys

CLASSES_ROOTS = (
    "hkey_classes_root",
    "hkey_local_machine\\software\\classes",
    "hkey_local_machine\\software\\wow6432node\\classes",
    "hkey_current_user\\software\\classes",
    "hkey_current_user\\software\\wow6432node\\classes",
)
# Keys whose subtree is one registration: their second part names it.
GROUPS = ("clsid", "interface", "typelib")


def read_text(path):
    data = open(path, "rb").read()
    if data.startswith(b"\xff\xfe"):
        return data[2:].decode("utf-16-le")
    return data.decode("utf-8-sig")


def unquote(text):
    """The string of a quoted .reg value, and what follows it."""
    assert text.startswith('"'), text
    out, i = [], 1
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(text[i + 1])
            i += 2
            continue
        if c == '"':
            return "".join(out), text[i + 1:]
        out.append(c)
        i += 1
    raise ValueError("unterminated string: " + text)


def below_classes_root(key):
    lower = key.lower()
    for root in CLASSES_ROOTS:
        if lower == root:
            return ""
        if lower.startswith(root + "\\"):
            return key[len(root) + 1:]
    return None


def parse_export(path):
    """{key below the classes root: {value name ("" default): value}} of every key in the file."""
    keys, current = {}, None
    lines = read_text(path).replace("\r\n", "\n").split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        while line.endswith("\\") and not line.startswith("[") and i < len(lines):
            line = line[:-1] + lines[i].strip()
            i += 1
        if line.startswith("[") and line.endswith("]"):
            current = below_classes_root(line[1:-1])
            if current is not None:
                keys.setdefault(current, {})
            continue
        if current is None or not line or line.startswith(";"):
            continue
        if line.startswith("@="):
            name, rest = "", line[2:]
        elif line.startswith('"'):
            name, rest = unquote(line)
            rest = rest[1:]  # the "="
        else:
            continue
        keys[current][name] = unquote(rest)[0] if rest.startswith('"') else rest
    return keys


def group_of(key):
    parts = key.split("\\")
    if parts[0].lower() in GROUPS and len(parts) > 1:
        return "\\".join(parts[:2]).lower()
    return parts[0].lower()


def within(keys, groups):
    return {k: v for k, v in keys.items() if k and group_of(k) in groups}


def differences(expected, actual):
    """(kind, key, value name, detail) for each difference of `actual` from `expected`."""
    found = []
    want = {k.lower(): (k, v) for k, v in expected.items()}
    have = {k.lower(): (k, v) for k, v in actual.items()}
    for lower, (key, values) in sorted(want.items()):
        got = {n.lower(): x for n, x in have.get(lower, (key, {}))[1].items()}
        for name, value in sorted(values.items()):
            if name.lower() not in got:
                found.append(("missing", key, name or "@", repr(value)))
            elif got[name.lower()] != value:
                found.append(("changed", key, name or "@", f"{value!r} -> {got[name.lower()]!r}"))
    ancestors = set()
    for lower in want:
        parts = lower.split("\\")
        ancestors.update("\\".join(parts[:n]) for n in range(1, len(parts) + 1))
    for lower, (key, values) in sorted(have.items()):
        wanted = {n.lower() for n in want.get(lower, (key, {}))[1]}
        for name, value in sorted(values.items()):
            if name.lower() not in wanted:
                found.append(("extra", key, name or "@", repr(value)))
        if lower not in ancestors:
            found.append(("extra-key", key, "-", ""))
    return found


def read_allowed(path):
    rules = []
    if not path:
        return rules
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        column, kind, pattern, name, reason = line.split(None, 4)
        rules.append((column, kind, pattern.lower(), name.lower(), reason))
    return rules


def allowed_by(rules, column, kind, key, name):
    for rule_column, rule_kind, pattern, rule_name, reason in rules:
        if (rule_column == column and rule_kind == kind and fnmatch.fnmatchcase(key.lower(), pattern)
                and rule_name == name.lower()):
            return reason
    return None


def named(text):
    name, sep, path = text.partition("=")
    if not sep:
        raise argparse.ArgumentTypeError("NAME=EXPORT expected: " + text)
    return name, path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--expected", required=True)
    parser.add_argument("--column", type=named, action="append", default=[])
    parser.add_argument("--absent", type=named, action="append", default=[])
    parser.add_argument("--allowed")
    args = parser.parse_args()
    expected = {k: v for k, v in parse_export(args.expected).items() if v}
    groups = {group_of(k) for k in expected}
    rules = read_allowed(args.allowed)
    passed = failed = 0
    for name, path in args.column:
        bad = 0
        actual = within(parse_export(path), groups)
        for kind, key, value_name, detail in differences(expected, actual):
            reason = allowed_by(rules, name, kind, key, value_name)
            bad += reason is None
            print(f"{name}: {kind} {key} {value_name} {detail}" + (f" (allowed: {reason})" if reason else ""))
        print(f"{name}: {len(expected)} keys of the listing compared, {bad} differences not allowed")
        passed, failed = (passed + 1, failed) if bad == 0 else (passed, failed + 1)
    for name, path in args.absent:
        left = sorted(within(parse_export(path), groups))
        for key in left:
            print(f"{name}: left behind: {key}")
        print(f"{name}: {len(left)} keys of the registration present, none expected")
        passed, failed = (passed + 1, failed) if not left else (passed, failed + 1)
    print(f"registration_compare: {passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
