#!/usr/bin/env python3
"""Prints the file version of a Windows DLL's version resource ("1.0.0.0"), read from its fixed
file information (the resource of type 16, id 1). The Windows Installer package carries it as the
File table's Version, which makes the installer treat the library as the versioned file it is.

Usage: dll_version.py DLL
"""
import struct
import sys

RESOURCE_DIRECTORY = 2  # index of the resource table among the optional header's data directories
RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


class NotAVersionedDll(Exception):
    pass


def unpack(data, offset, fmt):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise NotAVersionedDll("the file ends inside its headers or resources")
    return struct.unpack_from(fmt, data, offset)


def sections_and_resources(data):
    """The section table as (virtual address, virtual size, file offset) and the resource RVA."""
    if data[:2] != b"MZ":
        raise NotAVersionedDll("not a PE file")
    (pe,) = unpack(data, 0x3C, "<I")
    if data[pe:pe + 4] != b"PE\0\0":
        raise NotAVersionedDll("not a PE file")
    _, section_count, _, _, _, optional_size, _ = unpack(data, pe + 4, "<HHIIIHH")
    optional = pe + 24
    (magic,) = unpack(data, optional, "<H")
    directories = {0x10B: optional + 96, 0x20B: optional + 112}.get(magic)
    if directories is None:
        raise NotAVersionedDll("unknown optional header")
    resource_rva, _ = unpack(data, directories + 8 * RESOURCE_DIRECTORY, "<II")
    sections = []
    for index in range(section_count):
        entry = optional + optional_size + 40 * index
        virtual_size, virtual_address, raw_size, raw_offset = unpack(data, entry + 8, "<IIII")
        sections.append((virtual_address, max(virtual_size, raw_size), raw_offset))
    return sections, resource_rva


def file_offset(sections, rva):
    for address, size, raw in sections:
        if address <= rva < address + size:
            return raw + rva - address
    raise NotAVersionedDll("an address outside every section")


def first_entry(data, directory, wanted_id=None):
    """The offset field of the directory's entry with wanted_id, or of its first entry."""
    named, numbered = unpack(data, directory + 12, "<HH")
    for index in range(named + numbered):
        name, target = unpack(data, directory + 16 + 8 * index, "<II")
        if wanted_id is None or name == wanted_id:
            return target
    raise NotAVersionedDll("no version resource")


def file_version(data):
    sections, resource_rva = sections_and_resources(data)
    if resource_rva == 0:
        raise NotAVersionedDll("no resources")
    root = file_offset(sections, resource_rva)
    # Type, then name, then language: the two upper levels point at subdirectories.
    by_type = first_entry(data, root, RT_VERSION)
    by_name = first_entry(data, root + (by_type & 0x7FFFFFFF))
    by_language = first_entry(data, root + (by_name & 0x7FFFFFFF))
    data_rva, _ = unpack(data, root + by_language, "<II")
    info = file_offset(sections, data_rva)
    # VS_VERSIONINFO: three words, the key "VS_VERSION_INFO" with its terminator, padding to 4.
    fixed = info + 40
    signature, _, most, least = unpack(data, fixed, "<IIII")
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise NotAVersionedDll("the version resource has no fixed file information")
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as dll:
        data = dll.read()
    try:
        print(file_version(data))
    except NotAVersionedDll as error:
        print(f"{sys.argv[1]}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
