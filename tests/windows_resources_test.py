#!/usr/bin/env python3
"""Reads every Windows resource of the executable back: the version resource, the icon group
32512 with its seven PNG images, the manifest, and their language. Either from the resource
script, compiled with the MinGW resource compiler and linked into a bare PE image, or from the
executable the Windows build linked.

    tests/windows_resources_test.py <resource script> <icon folder> <scratch folder>
    tests/windows_resources_test.py --executable <program.exe> <icon folder>

Needs pefile (Debian: python3-pefile); the first form also x86_64-w64-mingw32-windres and -ld
(Debian: binutils-mingw-w64-x86-64) and a C preprocessor (cpp). scripts/test installs them.
"""
import pathlib
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANGUAGE = 1033
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
STRINGS = [
    ("CompanyName", "Tuvi Labs LLC"),
    ("FileDescription", "Ovu PRO"),
    ("FileVersion", "0.1.0"),
    ("LegalCopyright", None),  # any notice, but one
    ("ProductName", "Ovu PRO"),
    ("ProductVersion", "0.1.0"),
]
FIXED = {
    "FileVersionMS": 0x00000001, "FileVersionLS": 0x00000000,  # 0.1.0.0
    "ProductVersionMS": 0x00000001, "ProductVersionLS": 0x00000000,
    "FileFlagsMask": 0x3F, "FileFlags": 0, "FileOS": 0x40004, "FileType": 1, "FileSubtype": 0,
    "FileDateMS": 0, "FileDateLS": 0,
}
ASM = "{urn:schemas-microsoft-com:asm.v1}"
COMMON_CONTROLS = {
    "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
    "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*",
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def tool(name, package):
    path = shutil.which(name)
    if path is None:
        sys.exit(f"{name} not found: install the Debian package {package}")
    return path


def build_image(script, scratch):
    windres = tool("x86_64-w64-mingw32-windres", "binutils-mingw-w64-x86-64")
    ld = tool("x86_64-w64-mingw32-ld", "binutils-mingw-w64-x86-64")
    tool("cpp", "cpp")
    scratch.mkdir(parents=True, exist_ok=True)
    obj, image = scratch / "resources.o", scratch / "resources.exe"
    # The host's preprocessor: the script includes no Windows header, and the MinGW compiler
    # that windres would call by default is not needed for anything else here.
    subprocess.run([windres, "--preprocessor=cpp", "-i", str(script), "-o", str(obj)],
                   check=True)
    subprocess.run([ld, "--entry", "0", "-o", str(image), str(obj)], check=True)
    return image


def resources(pe):
    """{(type, id): (language, data)} for every resource in the image."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            for lang in entry.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                key = (kind.id, entry.id)
                check(key not in found, f"resource {key} appears in more than one language")
                found[key] = (lang.id, pe.get_data(rva, size))
    return found


def png_header(data):
    """(width, height, bit depth, colour type, interlace) of a PNG, or None."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return width, height, depth, colour, interlace


def check_icons(found, icon_folder):
    _, group = found[(RT_GROUP_ICON, 32512)]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    check((reserved, kind, count) == (0, 1, 7), f"icon group header {reserved, kind, count}")
    check(len(group) == 6 + 14 * count, f"icon group of {len(group)} bytes for {count} images")
    for index, size in enumerate(ICON_SIZES[:count]):
        width, height, colours, _, planes, bits, length, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * index)
        where = f"icon group entry {index + 1} ({size} px)"
        directory_size = size % 256  # the directory writes 256 as 0
        check((width, height) == (directory_size, directory_size),
              f"{where}: width and height bytes {width, height}")
        check((colours, planes, bits) == (0, 1, 32),
              f"{where}: colours, planes, bits {colours, planes, bits}")
        check(icon_id == index + 1, f"{where}: names icon {icon_id}")
        if not check((RT_ICON, icon_id) in found, f"{where}: icon {icon_id} missing"):
            continue
        data = found[(RT_ICON, icon_id)][1]
        check(length == len(data), f"{where}: declares {length} bytes, icon has {len(data)}")
        check(png_header(data) == (size, size, 8, 6, 0),
              f"{where}: not an 8-bit RGBA non-interlaced PNG of {size} px: {png_header(data)}")
        artwork = (icon_folder / f"{size}x{size}.png").read_bytes()
        check(data == artwork, f"{where}: differs from the artwork {size}x{size}.png")
    icons = sorted(i for (kind, i) in found if kind == RT_ICON)
    check(icons == list(range(1, 8)), f"icon resources {icons}, expected 1 to 7")


def check_version(pe):
    fixed = pe.VS_FIXEDFILEINFO[0]
    for field, value in FIXED.items():
        check(getattr(fixed, field) == value,
              f"version {field} is {getattr(fixed, field):#x}, expected {value:#x}")
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            tables.append(table)
        for var in getattr(info, "Var", []):
            translations.append(var.entry)
    if check(len(tables) == 1, f"{len(tables)} string tables"):
        table = tables[0]
        check(table.LangID == b"000004b0", f"string table {table.LangID}")
        entries = [(k.decode(), v.decode()) for k, v in table.entries.items()]
        check([k for k, _ in entries] == [k for k, _ in STRINGS],
              f"string table keys {[k for k, _ in entries]}")
        for (key, value), (want_key, want) in zip(entries, STRINGS):
            if want is None:
                check(value.strip() != "", f"{key} is empty")
            else:
                check((key, value) == (want_key, want), f"{key} is {value!r}, expected {want!r}")
    check(translations == [{b"Translation": "0x0000 0x04b0"}], f"translations {translations}")


def check_manifest(found):
    text = found[(RT_MANIFEST, 1)][1].decode("utf-8")
    root = ET.fromstring(text)
    check(root.tag == ASM + "assembly", f"manifest root {root.tag}")
    check(root.attrib == {"manifestVersion": "1.0"}, f"manifest attributes {root.attrib}")
    children = [child.tag for child in root.iter()]
    check(children == [ASM + tag for tag in
                       ("assembly", "dependency", "dependentAssembly", "assemblyIdentity")],
          f"manifest holds more or less than the common controls dependency: {children}")
    identity = root.find(f"{ASM}dependency/{ASM}dependentAssembly/{ASM}assemblyIdentity")
    check(identity is not None and identity.attrib == COMMON_CONTROLS,
          f"common controls identity {None if identity is None else identity.attrib}")


def check_resources(pe, icon_folder):
    """Checks the resources of a parsed image; the failures collect in `failures`."""
    found = resources(pe)
    expected = {(RT_GROUP_ICON, 32512), (RT_VERSION, 1), (RT_MANIFEST, 1)} | {
        (RT_ICON, i) for i in range(1, 8)}
    check(set(found) == expected, f"resources {sorted(found)}, expected {sorted(expected)}")
    for key, (language, _) in found.items():
        check(language == LANGUAGE, f"resource {key} has language {language}")
    if (RT_GROUP_ICON, 32512) in found:
        check_icons(found, icon_folder)
    if (RT_VERSION, 1) in found:
        check_version(pe)
    if (RT_MANIFEST, 1) in found:
        check_manifest(found)
    return found


def load_pefile():
    try:
        import pefile
    except ImportError:
        sys.exit("pefile not found: install the Debian package python3-pefile")
    return pefile


def main():
    pefile = load_pefile()
    if sys.argv[1] == "--executable":
        image, icon_folder = (pathlib.Path(arg) for arg in sys.argv[2:4])
    else:
        script, icon_folder, scratch = (pathlib.Path(arg) for arg in sys.argv[1:4])
        image = build_image(script, scratch)
    found = check_resources(pefile.PE(str(image)), icon_folder)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"{len(found)} resources checked")


if __name__ == "__main__":
    main()
