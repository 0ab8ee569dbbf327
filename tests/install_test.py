#!/usr/bin/env python3
"""Installs the build into a scratch root (DESTDIR) and checks what lands where: the executable,
the web process extension, the desktop entry, the AppStream metainfo and the hicolor icons,
and that the desktop entry, the metainfo and the icons all name the application identifier.

    tests/install_test.py <cmake> <build folder> <scratch folder> <prefix> <bindir> <libdir>
                          <datadir> <identifier>
"""
import configparser
import os
import pathlib
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


def main():
    cmake, build, scratch, prefix, bindir, libdir, datadir, app_id = sys.argv[1:9]
    scratch = pathlib.Path(scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    env = dict(os.environ, DESTDIR=str(scratch))
    subprocess.run([cmake, "--install", build], check=True, env=env, stdout=subprocess.DEVNULL)
    root = scratch / prefix.lstrip("/")

    expected = {
        f"{bindir}/ovu-pro-desktop",
        f"{libdir}/ovu-pro-desktop/web-extensions/libovu-page-channel.so",
        f"{datadir}/applications/{app_id}.desktop",
        f"{datadir}/metainfo/{app_id}.metainfo.xml",
    } | {f"{datadir}/icons/hicolor/{n}x{n}/apps/{app_id}.png" for n in ICON_SIZES}
    installed = {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}
    failures = []
    if installed != expected:
        failures.append(f"missing: {sorted(expected - installed)}")
        failures.append(f"unexpected: {sorted(installed - expected)}")
    if not os.access(root / bindir / "ovu-pro-desktop", os.X_OK):
        failures.append("the executable is not executable")

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(root / datadir / "applications" / f"{app_id}.desktop", encoding="utf-8")
    desktop = entry["Desktop Entry"] if entry.has_section("Desktop Entry") else {}
    # The desktop matches windows to the entry by their WM_CLASS (StartupWMClass) or, on
    # Wayland, by the application id, which is the entry's file name.
    for key, value in (("Icon", app_id), ("StartupWMClass", app_id),
                       ("Exec", "ovu-pro-desktop"), ("Name", "Ovu PRO")):
        if desktop.get(key) != value:
            failures.append(f"desktop entry {key}={desktop.get(key)!r}, expected {value!r}")

    metainfo = ET.parse(root / datadir / "metainfo" / f"{app_id}.metainfo.xml").getroot()
    if metainfo.findtext("id") != app_id:
        failures.append(f"metainfo id {metainfo.findtext('id')!r}")
    if metainfo.findtext("launchable[@type='desktop-id']") != f"{app_id}.desktop":
        failures.append("metainfo launchable does not name the desktop entry")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"{len(installed)} files installed as expected")


if __name__ == "__main__":
    main()
