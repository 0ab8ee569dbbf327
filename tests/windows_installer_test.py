#!/usr/bin/env python3
"""The Windows installers as a user meets them, under Wine.

    tests/windows_installer_test.py msi|nsis <build folder> <scripts/package-windows> <wine>

Makes the installers from the Windows build with the packaging script (the build's version,
the same version once more, and a higher version around the same program), reads their
metadata back (the MSI's tables with msitools' msiinfo, the setup program's version resource
with pefile), and then, in a Wine prefix of its own (fresh, so nothing else is installed
there), installs, installs the same version again, upgrades, tries a downgrade and removes,
each silently, reading the prefix's folders and registry files after every step. A data folder
made before the first install must come through byte for byte.
"""
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree for the module below
import windows_resources_test  # noqa: E402  pefile's loading and the resource reader, shared

MARKER_PREFIX = b"__ORVEK_BUNDLE_TYPE_VAR_"
MARKERS = {"msi": b"MSI", "nsis": b"NSS"}
DOWNLOAD_URL = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
PROGRAM_FILES = ["ovu-pro-desktop.exe", "WebView2Loader.dll", "LICENSE.txt",
                 "THIRD-PARTY-NOTICES.txt", "WebView2-LICENSE.txt", "WebView2-NOTICE.txt"]
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Where Microsoft's installer records a per-machine WebView2 runtime on 64-bit Windows.
WEBVIEW2_MACHINE_KEY = (r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients"
                        r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
STEP_TIMEOUT = 120

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def fatal(message):
    print("FAIL:", message)
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1)


def read_inputs(build):
    text = (build / "windows-installer-inputs.txt").read_text()
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def next_version(version):
    major, minor, patch = (int(part) for part in version.split("."))
    return f"{major}.{minor}.{patch + 1}"


def make_installer(script, build, kind, version, output):
    """Runs the packaging step for one kind and version; returns the installer's path."""
    environment = dict(os.environ, OVU_BUILD_DIR=str(build))
    result = subprocess.run([script, "--no-build", "--only", kind, "--version", version,
                             "--output", str(output)], env=environment, capture_output=True,
                            text=True, timeout=STEP_TIMEOUT)
    if result.returncode != 0:
        fatal(f"packaging {kind} {version} failed:\n{result.stdout}{result.stderr}")
    suffix = ".msi" if kind == "msi" else "-setup.exe"
    return output / f"ovu-pro-desktop_{version}_x64{suffix}"


# --- Reading the packages back ----------------------------------------------------------------

def msi_table(msi, table):
    """The rows of an MSI table as dictionaries, through msitools' msiinfo."""
    text = subprocess.run(["msiinfo", "export", str(msi), table], check=True,
                          capture_output=True, text=True).stdout
    lines = text.split("\r\n") if "\r\n" in text else text.split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def msi_properties(msi):
    return {row["Property"]: row["Value"] for row in msi_table(msi, "Property")}


def check_msi_metadata(msi, again, upgrade, inputs):
    properties = msi_properties(msi)
    for name, want in [("ProductName", inputs["name"]), ("ProductVersion", inputs["version"]),
                       ("Manufacturer", inputs["manufacturer"]),
                       ("UpgradeCode", "{" + inputs["upgrade_code"].upper() + "}"),
                       ("ALLUSERS", "1"), ("ARPPRODUCTICON", "ProgramIcon.ico")]:
        check(properties.get(name) == want, f"MSI property {name} is {properties.get(name)!r}, "
                                            f"expected {want!r}")
    # One product code per version: the same version built again is the same product, a higher
    # version a new one (which then upgrades the old).
    code = properties.get("ProductCode")
    check(msi_properties(again).get("ProductCode") == code,
          "the same version built twice has two product codes")
    check(msi_properties(upgrade).get("ProductCode") not in (code, None),
          "a higher version has the same product code")
    suminfo = subprocess.run(["msiinfo", "suminfo", str(msi)], check=True, capture_output=True,
                             text=True).stdout
    check(re.search(r"^Template: x64;1033$", suminfo, re.M) is not None,
          f"the package is not for x64 (summary information:\n{suminfo})")
    files = sorted(row["FileName"].split("|")[-1] for row in msi_table(msi, "File"))
    check(files == sorted(PROGRAM_FILES), f"the MSI's files are {files}")
    shortcuts = msi_table(msi, "Shortcut")
    check([(s["Directory_"], s["Name"], s["Target"], s["Icon_"]) for s in shortcuts] ==
          [("ProgramMenuFolder", inputs["name"], "[INSTALLDIR]ovu-pro-desktop.exe",
            "ProgramIcon.ico")], f"the MSI's shortcuts are {shortcuts}")
    shortcut_properties = msi_table(msi, "MsiShortcutProperty")
    check([(p["Shortcut_"], p["PropertyKey"], p["PropVariantValue"])
           for p in shortcut_properties] ==
          [(shortcuts[0]["Shortcut"] if shortcuts else None, "System.AppUserModel.ID",
            inputs["identifier"])],
          f"the shortcut's properties are {shortcut_properties}")
    upgrades = {row["ActionProperty"]: row for row in msi_table(msi, "Upgrade")}
    check(set(upgrades) == {"OLDER_VERSION_FOUND", "NEWER_VERSION_FOUND"} and
          all(row["UpgradeCode"] == "{" + inputs["upgrade_code"].upper() + "}"
              for row in upgrades.values()), f"the MSI's upgrade table is {upgrades}")
    sequence = {row["Action"]: int(row["Sequence"])
                for row in msi_table(msi, "InstallExecuteSequence")}
    # The older version goes before anything of this one is installed.
    check(sequence.get("InstallValidate", 0) < sequence.get("RemoveExistingProducts", 0) <
          sequence.get("InstallInitialize", 0),
          f"RemoveExistingProducts is not between InstallValidate and InstallInitialize: "
          f"{sorted(sequence.items(), key=lambda item: item[1])}")
    # The marker of the executable inside.
    with tempfile.TemporaryDirectory() as extracted:
        subprocess.run(["msiextract", "-C", extracted, str(msi)], check=True,
                       capture_output=True)
        packed = list(pathlib.Path(extracted).rglob("ovu-pro-desktop.exe"))
        if check(len(packed) == 1, f"the MSI holds {len(packed)} executables"):
            check_marker(packed[0].read_bytes(), "msi", "the MSI's executable")


def check_setup_metadata(setup, inputs):
    pefile = windows_resources_test.load_pefile()
    pe = pefile.PE(str(setup))
    check(pe.FILE_HEADER.Machine == 0x8664, "the setup program is not an x86-64 program")
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, want in [("ProductName", inputs["name"]), ("ProductVersion", inputs["version"]),
                      ("FileVersion", inputs["version"]),
                      ("CompanyName", inputs["manufacturer"])]:
        check(strings.get(key) == want,
              f"the setup program's {key} is {strings.get(key)!r}, expected {want!r}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch = (int(part) for part in inputs["version"].split("."))
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (major << 16 | minor, patch << 16),
          f"the setup program's fixed product version is "
          f"{fixed.ProductVersionMS:#x} {fixed.ProductVersionLS:#x}")


def check_marker(image, kind, what):
    found = re.findall(re.escape(MARKER_PREFIX) + b"[A-Z]{3}", image)
    check(found == [MARKER_PREFIX + MARKERS[kind]],
          f"{what} carries the packaging markers {found}, expected {MARKERS[kind]}")


def check_same_program(installed, plain):
    """The installed variant is the product apart from its marker: the same imports and the same
    resources (version, icons, manifest) as the build's own executable."""
    pefile = windows_resources_test.load_pefile()
    images = [pefile.PE(str(path)) for path in (installed, plain)]
    imports = [sorted((entry.dll.decode().lower(), sorted(str(f.name) for f in entry.imports))
                      for entry in pe.DIRECTORY_ENTRY_IMPORT) for pe in images]
    check(imports[0] == imports[1], "the installed executable imports differently from the "
                                    "build's own")
    resources = [windows_resources_test.resources(pe) for pe in images]
    check(resources[0] == resources[1], "the installed executable's resources differ from the "
                                        "build's own")
    check(images[0].OPTIONAL_HEADER.Subsystem == images[1].OPTIONAL_HEADER.Subsystem,
          "the installed executable's subsystem differs")


# --- The prefix -------------------------------------------------------------------------------

def unescape(text):
    return re.sub(r"\\(x\{[0-9a-fA-F]+\}|.)", lambda m: chr(int(m.group(1)[2:-1], 16))
                  if m.group(1).startswith("x{") else m.group(1), text)


def read_registry(path):
    """{key (lower case): {value name: value}} of one of Wine's registry files. Strings come
    back as text, DWORDs as numbers, anything else as its text in the file."""
    keys, values = {}, None
    continued = ""
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        if continued:
            line, continued = continued + line.strip(), ""
        if line.endswith("\\") and not line.endswith("\\\\"):
            continued = line[:-1]
            continue
        if line.startswith("["):
            name = line[1:line.rindex("]")]
            values = keys.setdefault(unescape(name).lower(), {})
        elif values is not None and (line.startswith('"') or line.startswith("@=")):
            match = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
            if not match:
                continue
            name = "" if match.group(1) == "@" else unescape(match.group(2))
            raw = match.group(3)
            text = re.match(r'^(?:str\(2\):)?"((?:[^"\\]|\\.)*)"$', raw)
            if text:
                values[name] = unescape(text.group(1))
            elif raw.startswith("dword:"):
                values[name] = int(raw[6:], 16)
            else:
                values[name] = raw
    return keys


class Prefix:
    def __init__(self, folder, wine, logs):
        self.folder, self.wine, self.logs = folder, wine, logs
        self.runs = 0
        self.environment = dict(os.environ, WINEPREFIX=str(folder), WINEARCH="win64",
                                WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.environment.pop("WINESERVER", None)
        # Silent installs open no window, and without a display nothing of this prefix (not
        # even wineboot's progress window) can take the focus from the tests that type into
        # their windows on the run's display meanwhile.
        for variable in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.environment.pop(variable, None)

    def run(self, *args):
        """Runs a program under Wine and waits until everything it started has ended (an NSIS
        uninstaller goes on in a copy of itself). Returns its status."""
        self.runs += 1
        out = self.logs / f"run{self.runs}.out"
        # Files, not pipes: Wine's own processes keep the first program's handles open.
        with open(out, "wb") as sink:
            status = subprocess.run([self.wine, *args], env=self.environment, stdout=sink,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    timeout=STEP_TIMEOUT).returncode
        self.settle()
        return status

    def settle(self):
        # Ends when the prefix's last process has ended and the registry is written to disk.
        subprocess.run(["wineserver", "-w"], env=self.environment, timeout=STEP_TIMEOUT,
                       check=True)

    def boot(self):
        with open(self.logs / "wineboot.out", "wb") as sink:
            subprocess.run([shutil.which("wineboot") or "wineboot", "-i"], env=self.environment,
                           stdout=sink, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           timeout=STEP_TIMEOUT, check=True)
        self.settle()
        users = [p for p in (self.folder / "drive_c/users").iterdir() if p.name != "Public"]
        if len(users) != 1:
            fatal(f"the prefix has the users {users}")
        self.user = users[0]

    def windows_path(self, host_path):
        return "C:\\" + str(host_path.relative_to(self.folder / "drive_c")).replace("/", "\\")

    def host_path(self, windows_path):
        drive, _, rest = windows_path.partition(":\\")
        check(drive.upper() == "C", f"{windows_path} is not on drive C")
        path = self.folder / "drive_c"
        for part in rest.split("\\"):
            if not part:
                continue
            # Windows paths are not case-sensitive; the prefix's folders are.
            matches = [p for p in path.iterdir() if p.name.lower() == part.lower()] \
                if path.is_dir() else []
            path = matches[0] if matches else path / part
        return path

    def registry(self):
        return {"HKLM": read_registry(self.folder / "system.reg"),
                "HKCU": read_registry(self.folder / "user.reg")}


# Wine's own bookkeeping, which changes whatever runs: never the installers' business.
# The temporary folders among them (an NSIS uninstaller runs from a copy there, which Windows
# deletes at the next start).
VOLATILE_FOLDERS = re.compile(r"^(windows/temp|users/[^/]+/(AppData/Local/)?Temp)(/|$)", re.I)
# The devices Wine finds at each start (display adapters, monitors, network cards) among them.
VOLATILE_KEYS = re.compile(
    r"^(hkcu|hklm)\\(software\\wine|system\\currentcontrolset\\control\\(session manager|class)|"
    r"software\\microsoft\\windows\\currentversion\\explorer|"
    r"software\\microsoft\\windows nt\\currentversion\\(perflib|profilelist|networkcards))"
    r"(\\|$)")
# Windows Installer's records of where an installed product's packages came from, which a
# package installed again from another place adds to.
SOURCE_RECORDS = re.compile(r"\\sourcelist(\\|$)|\\InstallSource$")
# Folders of the registry that Windows has from the start and a fresh Wine prefix lacks: the
# first installation makes them, and they stay, empty, when the last product goes.
INSTALLER_KEYS = re.compile(
    r"^hklm\\software\\(classes\\installer|microsoft\\windows\\currentversion\\installer)\\|"
    r"^hkcu\\software\\microsoft\\windows\\currentversion\\uninstall$")


def snapshot(prefix):
    """What an installer can change: every file of drive C (by size) and every registry value."""
    drive = prefix.folder / "drive_c"
    files = {}
    for folder, folders, names in os.walk(drive):
        relative = os.path.relpath(folder, drive)
        if VOLATILE_FOLDERS.match(relative):
            folders[:] = []
            continue
        for name in names + [f for f in folders if os.path.islink(os.path.join(folder, f))]:
            path = os.path.join(folder, name)
            files[os.path.normpath(os.path.join(relative, name))] = os.lstat(path).st_size
    registry = {}
    for hive, keys in prefix.registry().items():
        for key, values in keys.items():
            full = f"{hive.lower()}\\{key}"
            if not VOLATILE_KEYS.match(full):
                registry[full] = values
    return files, registry


def differences(before, after, ignore=None):
    """Lines naming every file and registry value that differs between two snapshots, but for
    the lines `ignore` matches and the empty keys Windows Installer leaves."""
    lines = []
    for name, old, new in (("file", before[0], after[0]), ("key", before[1], after[1])):
        for path in sorted(set(old) | set(new)):
            if old.get(path) != new.get(path):
                if name == "key" and path in old and path in new:
                    for value in sorted(set(old[path]) | set(new[path])):
                        if old[path].get(value) != new[path].get(value):
                            lines.append(f"value {path}\\{value}: {old[path].get(value)!r} -> "
                                         f"{new[path].get(value)!r}")
                elif not (name == "key" and path not in old and new[path] == {} and
                          INSTALLER_KEYS.match(path)):
                    lines.append(f"{name} {path}: {old.get(path)!r} -> {new.get(path)!r}")
    return [line for line in lines if not (ignore and ignore.search(line.split(":")[0]))]


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def make_data_folder(prefix, identifier):
    """The user's data folder as the program leaves it: the web view's profile below
    <LocalAppData>\\<identifier>. Returns the folder and {path: bytes}."""
    folder = prefix.user / "AppData/Local" / identifier
    contents = {
        folder / "EBWebView/Default/Cookies": os.urandom(4096),
        folder / "EBWebView/Local State": b'{"signed_in": true}',
    }
    for path, data in contents.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return folder, contents


def check_data_folder(data, when):
    folder, contents = data
    for path, data in contents.items():
        check(path.is_file() and path.read_bytes() == data,
              f"{when}: the data folder's {path.name} is gone or changed")
    present = sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())
    check(present == sorted(str(p.relative_to(folder)) for p in contents),
          f"{when}: the data folder holds {present}")


# --- What an installed program has ------------------------------------------------------------

def parse_shortcut(data):
    """(target path, icon location, extra data blocks {signature: bytes}) of a .lnk file."""
    flags = int.from_bytes(data[20:24], "little")
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + int.from_bytes(data[offset:offset + 2], "little")
    target = None
    if flags & 0x2:  # HasLinkInfo
        size = int.from_bytes(data[offset:offset + 4], "little")
        info = data[offset:offset + size]
        base = int.from_bytes(info[16:20], "little")
        if int.from_bytes(info[8:12], "little") & 0x1 and base:
            target = info[base:info.index(b"\0", base)].decode("latin-1")
        offset += size
    strings = []
    unicode = bool(flags & 0x80)
    for bit in (0x4, 0x8, 0x10, 0x20, 0x40):  # name, relative path, work dir, arguments, icon
        if flags & bit:
            count = int.from_bytes(data[offset:offset + 2], "little")
            width = 2 if unicode else 1
            raw = data[offset + 2:offset + 2 + count * width]
            strings.append(raw.decode("utf-16-le" if unicode else "latin-1"))
            offset += 2 + count * width
        else:
            strings.append(None)
    blocks = {}
    while offset + 8 <= len(data):
        size = int.from_bytes(data[offset:offset + 4], "little")
        if size < 8:
            break
        blocks[int.from_bytes(data[offset + 4:offset + 8], "little")] = data[offset:offset + size]
        offset += size
    return target, strings[4], blocks


PROPERTY_STORE_BLOCK = 0xA0000009


def check_shortcut(prefix, shortcut, program_folder, kind, identifier, icon_file):
    if not check(shortcut.is_file(), f"no Start menu shortcut at {shortcut}"):
        return
    target, icon, blocks = parse_shortcut(shortcut.read_bytes())
    exe = prefix.windows_path(program_folder / "ovu-pro-desktop.exe")
    check(target is not None and target.lower() == exe.lower(),
          f"the shortcut points at {target!r}, expected {exe!r}")
    # The icon is the executable's own or, for the MSI, the icon Windows Installer keeps with
    # the product; either way the application's.
    icon_path = icon.rstrip("\0").split(",")[0] if icon else ""
    check(icon_path != "" and (icon_path.lower() == exe.lower() or
                               prefix.host_path(icon_path).is_file() and
                               prefix.host_path(icon_path).read_bytes() == icon_file),
          f"the shortcut's icon {icon!r} is not the application's icon")
    aumid = identifier.encode("utf-16-le")
    if PROPERTY_STORE_BLOCK in blocks:
        check(aumid in blocks[PROPERTY_STORE_BLOCK],
              "the shortcut's property store lacks the identifier as application user model id")
    else:
        # Wine differs from Windows: its shell link accepts the property but writes no property
        # store into the .lnk, and its Windows Installer does not read the MsiShortcutProperty
        # table (checked in the package above). On Windows the block is there.
        print(f"note: Wine wrote no property store into the {kind} shortcut, so its "
              f"application user model id cannot be read back here")


def find_entries(registry, hive, name):
    """The Apps and Features entries of the given hive whose DisplayName is `name`."""
    prefix = UNINSTALL_KEY.lower() + "\\"
    return {key: values for key, values in registry[hive].items()
            if key.startswith(prefix) and values.get("DisplayName") == name}


def program_files_digests(folder):
    return {name: digest(folder / name) for name in PROGRAM_FILES if (folder / name).is_file()}


class Installation:
    """Where one kind installs and how it is driven."""

    def __init__(self, kind, prefix, inputs):
        self.kind, self.prefix, self.inputs = kind, prefix, inputs
        name = inputs["name"]
        drive = prefix.folder / "drive_c"
        if kind == "msi":
            self.program_folder = drive / "Program Files" / name
            self.hive = "HKLM"
            # Windows puts a per-machine package's shortcuts into the common Start menu;
            # Wine's Windows Installer resolves ProgramMenuFolder to the user's menu even then.
            self.shortcuts = [drive / "ProgramData/Microsoft/Windows/Start Menu/Programs",
                              prefix.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"]
        else:
            self.program_folder = prefix.user / "AppData/Local/Programs" / name
            self.hive = "HKCU"
            self.shortcuts = [prefix.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs"]
        self.shortcuts = [folder / f"{name}.lnk" for folder in self.shortcuts]

    def install(self, installer, log):
        if self.kind == "msi":
            return self.prefix.run("msiexec", "/i", str(installer), "/qn", "/l*v", str(log))
        return self.prefix.run(str(installer), "/S")

    def remove(self, entry):
        """Removes through the Apps and Features entry's own command, silently."""
        if self.kind == "msi":
            command = entry.get("UninstallString", "")
            match = re.fullmatch(r"MsiExec\.exe /[XI](\{[0-9A-F-]+\})", command, re.I)
            if not check(match is not None, f"the uninstall command is {command!r}"):
                return None
            return self.prefix.run("msiexec", "/x", match.group(1), "/qn")
        command = entry.get("QuietUninstallString", "")
        match = re.fullmatch(r'"([^"]+)" /S', command)
        if not check(match is not None, f"the quiet uninstall command is {command!r}"):
            return None
        return self.prefix.run(match.group(1), "/S")

    def shortcut(self):
        present = [path for path in self.shortcuts if path.exists()]
        return present[0] if present else self.shortcuts[0]

    def check_installed(self, version, installed_executable, log, runtime_recorded=False):
        name = f"{self.kind} {version}"
        folder = self.program_folder
        present = sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []
        expected = sorted(PROGRAM_FILES + (["uninstall.exe"] if self.kind == "nsis" else []))
        check(present == expected, f"{name}: the program folder holds {present}")
        exe = folder / "ovu-pro-desktop.exe"
        if exe.is_file():
            check(exe.read_bytes() == installed_executable.read_bytes(),
                  f"{name}: the installed executable is not the packaged one")
            check_marker(exe.read_bytes(), self.kind, f"{name}: the installed executable")
        for file, source in [("WebView2Loader.dll", "webview2_loader"),
                             ("WebView2-LICENSE.txt", "webview2_license"),
                             ("WebView2-NOTICE.txt", "webview2_notice")]:
            if (folder / file).is_file():
                check((folder / file).read_bytes() == pathlib.Path(
                    self.inputs[source]).read_bytes(), f"{name}: {file} is not the SDK's")
        notices = (folder / "THIRD-PARTY-NOTICES.txt")
        if notices.is_file():
            text = notices.read_text(encoding="utf-8")
            for needed in ["nlohmann/json", "Niels Lohmann", "RapidJSON", "Milo Yip",
                           "Unicode, Inc.", "WebView2Loader.dll", "Permission is hereby granted"]:
                check(needed in text, f"{name}: the third-party notices lack {needed!r}")
            loader_license = pathlib.Path(self.inputs["webview2_license"]).read_text(
                encoding="utf-8-sig").strip().splitlines()[-1].strip()
            check(loader_license in text, f"{name}: the notices lack the loader's licence")
        license_file = folder / "LICENSE.txt"
        if license_file.is_file():
            check(self.inputs["manufacturer"] in license_file.read_text(encoding="utf-8"),
                  f"{name}: the licence does not name the maker")
        icon_file = pathlib.Path(self.inputs["icon"]).read_bytes()
        check_shortcut(self.prefix, self.shortcut(), folder, self.kind,
                       self.inputs["identifier"], icon_file)
        entries = find_entries(self.prefix.registry(), self.hive, self.inputs["name"])
        if not check(len(entries) == 1, f"{name}: {len(entries)} Apps and Features entries"):
            return None
        key, entry = next(iter(entries.items()))
        want = {"DisplayVersion": version, "Publisher": self.inputs["manufacturer"],
                "NoModify": 1, "NoRepair": 1}
        if self.kind == "nsis":
            check(key.endswith("\\" + self.inputs["identifier"]),
                  f"{name}: the entry's key is {key}")
            want["InstallLocation"] = self.prefix.windows_path(folder)
            want["DisplayIcon"] = self.prefix.windows_path(exe) + ",0"
            want["UninstallString"] = f'"{self.prefix.windows_path(folder / "uninstall.exe")}"'
            want["QuietUninstallString"] = want["UninstallString"] + " /S"
            check(isinstance(entry.get("EstimatedSize"), int) and
                  entry["EstimatedSize"] * 1024 >= exe.stat().st_size,
                  f"{name}: EstimatedSize {entry.get('EstimatedSize')!r} KB")
        else:
            want["InstallLocation"] = self.prefix.windows_path(folder) + "\\"
            want["WindowsInstaller"] = 1
            # Wine differs from Windows: its Windows Installer writes no DisplayIcon for
            # ARPPRODUCTICON (Windows points it at the icon it keeps with the product), so the
            # icon is read from where Wine keeps the product's icon instead.
            icons = list((self.prefix.folder / "drive_c/windows/Installer").glob(
                "{*}/ProgramIcon.ico"))
            check(len(icons) == 1 and icons[0].read_bytes() == icon_file,
                  f"{name}: the product icon kept by Windows Installer: {icons}")
            # In a silent installation the warning about the missing runtime reaches the log
            # only (Wine's log is 8-bit text, Windows' may be UTF-16). (The setup program's
            # silent installation writes no log: its warning is not read back here.)
            raw = log.read_bytes() if log.is_file() else b""
            text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode("latin-1")
            warned = DOWNLOAD_URL in text and "WebView2 Runtime" in text
            check(warned != runtime_recorded, f"{name}: the log " + (
                "warns of a missing runtime although one is recorded" if runtime_recorded else
                f"lacks the missing-runtime warning with {DOWNLOAD_URL}"))
        for field, value in want.items():
            check(entry.get(field) == value,
                  f"{name}: the entry's {field} is {entry.get(field)!r}, expected {value!r}")
        return entry


def main():
    kind, build, script, wine = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4]
    inputs = read_inputs(build)
    version, higher = inputs["version"], next_version(inputs["version"])
    with tempfile.TemporaryDirectory(prefix=f"ovu-installer-{kind}-") as scratch:
        scratch = pathlib.Path(scratch)
        first = make_installer(script, build, kind, version, scratch / "first")
        again = make_installer(script, build, kind, version, scratch / "again")
        upgrade = make_installer(script, build, kind, higher, scratch / "upgrade")
        print(f"{first.name}: {first.stat().st_size} bytes")
        packaged = pathlib.Path(inputs["msi_executable" if kind == "msi" else "nsis_executable"])
        check_marker(packaged.read_bytes(), kind, "the packaged executable")
        check_same_program(packaged, pathlib.Path(inputs["plain_executable"]))
        if kind == "msi":
            check_msi_metadata(first, again, upgrade, inputs)
        else:
            check_setup_metadata(first, inputs)
            check_setup_metadata(upgrade, dict(inputs, version=higher))

        logs = scratch / "logs"
        logs.mkdir()
        prefix = Prefix(scratch / "prefix", wine, logs)
        prefix.boot()
        installation = Installation(kind, prefix, inputs)
        data = make_data_folder(prefix, inputs["identifier"])
        clean = snapshot(prefix)

        status = installation.install(first, logs / "install.log")
        check(status == 0, f"installing {first.name} ended with {status}")
        installed = snapshot(prefix)
        installation.check_installed(version, packaged, logs / "install.log")
        digests = program_files_digests(installation.program_folder)
        check_data_folder(data, "after install")

        # Installing the same version again, from the same package and from one built again,
        # changes nothing. (Windows Installer answers a rebuilt package of an installed product
        # with "another version of this product is already installed", 1638: its status is not
        # what matters here, only that it leaves one installation as it was.)
        reinstalls = [(first, "the same package again")] if kind == "msi" else []
        reinstalls.append((again, "the same version built again"))
        for package, what in reinstalls:
            status = installation.install(package, logs / f"{len(failures)}-again.log")
            check(status == 0 or package is again and kind == "msi",
                  f"installing {what} ended with {status}")
            check(program_files_digests(installation.program_folder) == digests,
                  f"installing {what} changed the program's files")
            changes = differences(installed, snapshot(prefix), ignore=SOURCE_RECORDS)
            check(not changes, f"installing {what} changed:\n  " + "\n  ".join(changes))

        # The upgrade meets a machine with a WebView2 runtime recorded: no warning then.
        check(prefix.run("reg", "add", WEBVIEW2_MACHINE_KEY, "/v", "pv", "/t", "REG_SZ", "/d",
                         "120.0.2210.91", "/f") == 0, "the runtime's record could not be made")
        status = installation.install(upgrade, logs / "upgrade.log")
        check(status == 0, f"upgrading to {higher} ended with {status}")
        entry = installation.check_installed(higher, packaged, logs / "upgrade.log",
                                             runtime_recorded=True)
        check_data_folder(data, "after upgrade")
        upgraded = snapshot(prefix)

        # A downgrade is refused and leaves everything as it was.
        status = installation.install(first, logs / "downgrade.log")
        check(status != 0, f"installing {version} over {higher} was not refused")
        changes = differences(upgraded, snapshot(prefix))
        check(not changes, "a refused downgrade changed:\n  " + "\n  ".join(changes))

        check(prefix.run("reg", "delete", WEBVIEW2_MACHINE_KEY.rsplit("\\", 2)[0], "/f") == 0,
              "the runtime's record could not be deleted")
        if entry is not None:
            status = installation.remove(entry)
            check(status == 0, f"removal ended with {status}")
            changes = differences(clean, snapshot(prefix))
            check(not changes, "removal left behind or took away:\n  " + "\n  ".join(changes))
        check_data_folder(data, "after removal")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"{kind}: installed, installed again, upgraded to {higher}, downgrade refused, "
          f"removed; the data folder kept")


if __name__ == "__main__":
    main()
