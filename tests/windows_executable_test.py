#!/usr/bin/env python3
"""The Windows executable as a user gets it.

    tests/windows_executable_test.py image <ovu-pro-desktop.exe>
    tests/windows_executable_test.py missing-runtime <ovu-pro-desktop.exe> <dialog_reader.exe> <wine>
    tests/windows_executable_test.py planted-runtime <ovu-pro-desktop.exe> <wine>

`image` reads the linked program with pefile (Debian: python3-pefile): a 64-bit GUI-subsystem
program that needs no DLL beside it (the MinGW runtimes are linked in) and loads the WebView2
loader and the task dialog at run time. `missing-runtime` starts it under Wine, in the prefix
and on the display the environment names (scripts/test --windows sets both; the prefix has no
WebView2 runtime), once dismissing the dialog with OK and once by closing it: the task dialog
shows exactly once with its title, icon, text and one OK button; the program then ends with the
fail-fast status and the setup failure on standard error. `planted-runtime` registers, for the
run, a runtime folder where the WebView2 loader looks for one, holding an engine file that is no
library: the start-up query finds a runtime, so no dialog shows, and creating the environment
fails with the loader's own error, which the fatal report names.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import windows_resources_test  # pefile's loading, shared

IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
# What MinGW-w64 builds that are not linked statically need beside them.
MINGW_RUNTIMES = {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}
# Loaded at run time, never imported: the loader from the executable's own folder only, the
# task dialog from whichever common controls the manifest selects.
RUN_TIME_ONLY_DLLS = {"webview2loader.dll"}
RUN_TIME_ONLY_FUNCTIONS = {b"TaskDialogIndirect", b"TaskDialog"}

DOWNLOAD_URL = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
CONTENT = (
    "Could not find the WebView2 Runtime.\n\n"
    f'Make sure it is installed or download it from <A href="{DOWNLOAD_URL}">{DOWNLOAD_URL}</A>'
    "\n\nYou may have it installed on another user account, but it is not available for this one."
)
FAIL_FAST_STATUS = 0xC0000409  # STATUS_STACK_BUFFER_OVERRUN, what __fastfail ends a process with
REPORT = re.compile(
    r"thread 'main' panicked at [^\n]*app/shell\.cpp:[0-9]+:[0-9]+:\n"
    r"Failed to setup app: Could not find the webview runtime, make sure it is installed\n\Z")
PLANTED_REPORT = re.compile(
    r"thread 'main' panicked at [^\n]*app/shell\.cpp:[0-9]+:[0-9]+:\n"
    # ERROR_BAD_EXE_FORMAT: the planted engine file is not a library.
    r"Failed to setup app: runtime error: cannot create a WebView2 environment \(0x800700C1\)\n")
# Where the loader looks for an installed runtime per user (measured with the SDK's loader).
RUNTIME_KEY = (r"HKCU\Software\Microsoft\EdgeUpdate\ClientState"
               r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
TIMEOUT = 90

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def check_image(exe):
    pefile = windows_resources_test.load_pefile()
    pe = pefile.PE(exe)
    check(pe.FILE_HEADER.Machine == IMAGE_FILE_MACHINE_AMD64,
          f"machine {pe.FILE_HEADER.Machine:#x}, expected x86-64")
    check(pe.OPTIONAL_HEADER.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI,
          f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected the GUI subsystem (2)")
    imports = {entry.dll.decode().lower(): entry for entry in pe.DIRECTORY_ENTRY_IMPORT}
    for dll, entry in sorted(imports.items()):
        check(dll not in MINGW_RUNTIMES and not dll.startswith("lib"),
              f"imports {dll}: a runtime that would have to ship beside the program")
        check(dll not in RUN_TIME_ONLY_DLLS, f"imports {dll}, which is loaded at run time")
        named = {function.name for function in entry.imports}
        check(not named & RUN_TIME_ONLY_FUNCTIONS,
              f"imports {sorted(named & RUN_TIME_ONLY_FUNCTIONS)} from {dll}")
    print("imports:", " ".join(sorted(imports)))
    print(f"size: {os.path.getsize(exe)} bytes")


def run_once(exe, reader, wine, how, scratch):
    """Starts the reader, then the program. Returns (reader's report, program's status, its
    standard error), or None when either failed (recorded)."""
    environment = dict(os.environ, WINEDEBUG="-all")  # Wine's own messages stay off stderr
    name = os.path.basename(exe)
    # Files, not pipes: Wine's system processes (services.exe and the like), started on demand
    # by whichever program needs them first, inherit that program's standard handles and keep
    # them open long after it ended, so a pipe would not see its end.
    outputs = {key: open(os.path.join(scratch, f"{how}-{key}"), "w+b")
               for key in ("report", "reader-errors", "stderr")}
    watcher = subprocess.Popen([wine, reader, name, str(TIMEOUT - 10), how], env=environment,
                               stdin=subprocess.DEVNULL, stdout=outputs["report"],
                               stderr=outputs["reader-errors"])
    program = subprocess.Popen([wine, exe], env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=outputs["stderr"])
    try:
        # The reader ends first: it waits for the dialog, dismisses it and waits for the end.
        watcher.wait(timeout=TIMEOUT)
        program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        # Ending `wine` ends the Windows process it runs.
        program.kill()
        watcher.kill()
        program.wait()
        watcher.wait()
    texts = {}
    for key, output in outputs.items():
        output.seek(0)
        texts[key] = output.read().decode("utf-8", "replace")
        output.close()
    if not check(program.returncode is not None and watcher.returncode is not None,
                 f"{how}: the program or the reader did not end in time "
                 f"(reader: {texts['report'].strip()} {texts['reader-errors'].strip()})"):
        return None
    if not check(watcher.returncode == 0,
                 f"{how}: the reader failed ({watcher.returncode}): "
                 f"{texts['reader-errors'].strip()}"):
        return None
    return json.loads(texts["report"]), program.returncode, texts["stderr"]


def check_missing_runtime(exe, reader, wine):
    for variable in ("WINEPREFIX", "DISPLAY"):
        if not os.environ.get(variable):
            sys.exit(f"{variable} is not set: run this through scripts/test --windows")
    scratch = tempfile.mkdtemp(prefix="ovu-missing-runtime-")
    for how in ("ok", "close"):
        outcome = run_once(exe, reader, wine, how, scratch)
        if outcome is None:
            continue
        dialog, status, stderr = outcome
        print(f"{how}: the dialog as Wine shows it: {json.dumps(dialog)}")
        check(dialog["title"] == "Error", f"{how}: title {dialog['title']!r}")
        check(not dialog["owned"], f"{how}: the dialog has an owner window")
        # Wine builds the content as a SysLink when hyperlinks are enabled, a Static
        # otherwise; its text is the content as given, anchor and all.
        links = [c["text"] for c in dialog["children"] if c["class"] == "SysLink"]
        check(links == [CONTENT], f"{how}: content {links}, expected [{CONTENT!r}]")
        buttons = [(c["id"], c["text"]) for c in dialog["children"] if c["class"] == "Button"]
        check(buttons == [(1, "OK")], f"{how}: buttons {buttons}, expected OK (IDOK) alone")
        check(any(c["icon"] for c in dialog["children"] if c["class"] == "Static"),
              f"{how}: the dialog shows no icon")
        check(dialog["dialogs"] == 1, f"{how}: {dialog['dialogs']} dialogs shown, expected 1")
        check(dialog["exit_code"] == FAIL_FAST_STATUS,
              f"{how}: Windows reports exit code {dialog['exit_code']:#x}, "
              f"expected {FAIL_FAST_STATUS:#x}")
        # wine's own status is the low byte of the Windows one: 9 for 0xC0000409.
        check(status == FAIL_FAST_STATUS & 0xFF, f"{how}: wine ended with {status}, expected 9")
        check(REPORT.match(stderr), f"{how}: standard error {stderr!r}")
        print(f"{how}: wine status {status}, standard error {stderr!r}")
    shutil.rmtree(scratch)


def check_planted_runtime(exe, wine):
    if not os.environ.get("WINEPREFIX"):
        sys.exit("WINEPREFIX is not set: run this through scripts/test --windows")
    environment = dict(os.environ, WINEDEBUG="-all")
    scratch = tempfile.mkdtemp(prefix="ovu-planted-runtime-")
    runtime = os.path.join(scratch, "121.0.1.2")
    os.makedirs(os.path.join(runtime, "EBWebView", "x64"))
    with open(os.path.join(runtime, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"), "wb") as f:
        f.write(b"not a library")
    windows_path = "Z:" + runtime.replace("/", "\\")

    def reg(*arguments):
        subprocess.run([wine, "reg", *arguments], env=environment, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    reg("add", RUNTIME_KEY, "/v", "EBWebView", "/t", "REG_SZ", "/d", windows_path, "/f")
    try:
        with open(os.path.join(scratch, "stderr"), "w+b") as errors:
            program = subprocess.Popen([wine, exe], env=environment, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=errors)
            try:
                status = program.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
                status = None
            errors.seek(0)
            stderr = errors.read().decode("utf-8", "replace")
    finally:
        reg("delete", RUNTIME_KEY, "/f")
    check(status == FAIL_FAST_STATUS & 0xFF, f"wine ended with {status}, expected 9")
    check(PLANTED_REPORT.match(stderr), f"standard error {stderr!r}")
    print(f"wine status {status}, standard error {stderr!r}")
    shutil.rmtree(scratch)


def main():
    mode, arguments = sys.argv[1], sys.argv[2:]
    if mode == "image":
        check_image(*arguments)
    elif mode == "missing-runtime":
        check_missing_runtime(*arguments)
    elif mode == "planted-runtime":
        check_planted_runtime(*arguments)
    else:
        sys.exit(__doc__)
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
