#!/usr/bin/env python3
"""Checks that every #include follows the layer order, and that the portable code includes no
toolkit or operating-system header.

    tests/layers_test.py <repo>           check; prints each wrong edge and fails
    tests/layers_test.py <repo> --graph   prints the directory-level include graph

Layers, lowest first: a file may include its own layer and the layers below it.
"""
import collections
import pathlib
import re
import sys

LAYERS = ["base", "platform", "model", "bridge", "commands", "app"]
# Backends are part of the platform layer; only they, and the program's entry, name one.
BACKENDS = ("platform/gtk/", "platform/win32/", "platform/fake/")
ENTRY_POINTS = {"app/main.cpp", "app/gtk_start.hpp", "app/gtk_start.cpp", "app/main_windows.cpp",
                "app/win32_start.hpp", "app/win32_start.cpp"}
# The process services of each system (platform/os.hpp); the Windows one shares the Win32
# backend's UTF-16 conversions and handle holders.
SYSTEM_SERVICES = {"platform/os_posix.cpp": None, "platform/os_win32.cpp": "platform/win32/"}
# Generated or data-only headers a layer may use.
EXTRA = {"app": ("resources/",)}
# Headers the portable code never includes: it must build for Windows unchanged, and it reaches
# the system only through platform/.
FORBIDDEN_SYSTEM = re.compile(
    r"^(gtk/|gdk/|gdk-pixbuf/|glib|gio/|gobject/|webkit|libsoup/|jsc/|unicode/|sys/|windows\.h|"
    r"unistd\.h|pthread\.h|fnmatch\.h|dlfcn\.h|signal\.h|fcntl\.h)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    top = path.split("/", 1)[0]
    return top if top in LAYERS else None


def sources(root):
    for layer in LAYERS:
        for path in sorted((root / layer).rglob("*")):
            if path.suffix in (".hpp", ".cpp", ".h"):
                yield path.relative_to(root).as_posix(), path


def edges(root):
    for rel, path in sources(root):
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match:
                yield rel, number, match.group(1) == "<", match.group(2)


def problems(root):
    found = []
    for rel, number, system, target in edges(root):
        here = layer_of(rel)
        portable = not rel.startswith(BACKENDS) and rel not in SYSTEM_SERVICES
        where = f"{rel}:{number}: {target}"
        if system:
            if portable and rel not in ENTRY_POINTS and FORBIDDEN_SYSTEM.match(target):
                found.append(f"{where}: system header in portable code")
            continue
        there = layer_of(target)
        if target.startswith(EXTRA.get(here, ())):
            continue
        if there is None:
            found.append(f"{where}: not a layer")
        elif LAYERS.index(there) > LAYERS.index(here):
            found.append(f"{where}: {here} may not include {there}")
        elif target.startswith(BACKENDS) and not (
            rel.startswith(target[: target.index("/", len("platform/")) + 1])
            or rel in ENTRY_POINTS
            or (SYSTEM_SERVICES.get(rel) and target.startswith(SYSTEM_SERVICES[rel]))
        ):
            found.append(f"{where}: only the backend itself and the entry point name a backend")
    return found


def graph(root):
    counts = collections.Counter()
    for rel, _, system, target in edges(root):
        if system:
            continue
        source_dir = rel.rsplit("/", 1)[0]
        target_dir = target.rsplit("/", 1)[0]
        if source_dir != target_dir:
            counts[(source_dir, target_dir)] += 1
    for (a, b), n in sorted(counts.items()):
        print(f"{a} -> {b} ({n})")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    if "--graph" in sys.argv:
        graph(root)
        return 0
    found = problems(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
