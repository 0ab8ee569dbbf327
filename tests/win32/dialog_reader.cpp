// Watches for the dialog titled "Error" of a program started beside it, reads what the dialog
// shows, presses its OK button and waits for the program to end.
//
//     dialog_reader <image file name> <timeout in seconds> ok|close
//
// "ok" clicks the OK button, "close" uses the title bar's close command (what cancelling the
// dialog does). Prints one JSON object on standard output: the dialog's title, whether it has an
// owner window, its child windows (class, control id, text, whether it shows an icon), how many
// "Error" dialogs the program showed in all, and the program's exit code as Windows reports it.
// Exits 0 when it saw a dialog and the program ended in time.
//
// Child windows are what Wine's task dialog is made of (statics, buttons, a SysLink); Windows
// draws its task dialog in one DirectUIHWND whose texts only UI Automation reads, so this
// reader is for the Wine tests.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Child {
  std::wstring class_name;
  int id = 0;
  std::wstring text;
  bool icon = false;
};

struct State {
  std::wstring image_name;
  // The first dialog seen, and the program that showed it.
  HWND dialog = nullptr;
  DWORD process_id = 0;
  // "Error" windows of the program: created, and those of them seen visible.
  std::vector<HWND> created;
  std::vector<HWND> shown;
};

State state;

bool contains(const std::vector<HWND>& windows, HWND window) {
  for (HWND seen : windows) {
    if (seen == window) return true;
  }
  return false;
}

std::wstring image_of(DWORD process_id) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return {};
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  const BOOL ok = ::QueryFullProcessImageNameW(process, 0, path.data(), &size);
  ::CloseHandle(process);
  if (!ok) return {};
  path.resize(size);
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring text_of(HWND window) {
  // A hung program must not hang the reader.
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 5000, &copied))
    return {};
  text.resize(copied);
  return text;
}

std::wstring title_of(HWND window) {
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  return title;
}

// Notes a top-level "Error" window of the watched program.
void consider(HWND window) {
  if (window == nullptr || contains(state.created, window)) return;
  if (::GetAncestor(window, GA_ROOT) != window || title_of(window) != L"Error") return;
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  if (state.process_id != 0 ? process_id != state.process_id
                            : _wcsicmp(image_of(process_id).c_str(), state.image_name.c_str()) != 0)
    return;
  state.process_id = process_id;
  state.created.push_back(window);
}

// Counts each noted window once it is visible; the first is the dialog read. Returns whether a
// noted window is still waiting to be shown.
bool count_shown() {
  bool waiting = false;
  for (HWND window : state.created) {
    if (contains(state.shown, window) || !::IsWindow(window)) continue;
    if (!::IsWindowVisible(window)) {
      waiting = true;
      continue;
    }
    state.shown.push_back(window);
    if (state.dialog == nullptr) state.dialog = window;
  }
  return waiting;
}

void CALLBACK on_event(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG, DWORD, DWORD) {
  if (object == OBJID_WINDOW) consider(window);
}

BOOL CALLBACK on_top_level(HWND window, LPARAM) {
  consider(window);
  return TRUE;
}

BOOL CALLBACK on_child(HWND window, LPARAM children) {
  wchar_t class_name[256] = {};
  ::GetClassNameW(window, class_name, 256);
  // Another process's icon handle answers no questions (GetIconInfo fails on it): only whether
  // there is one can be read.
  DWORD_PTR icon = 0;
  ::SendMessageTimeoutW(window, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &icon);
  reinterpret_cast<std::vector<Child>*>(children)->push_back(
      {class_name, ::GetDlgCtrlID(window), text_of(window), icon != 0});
  return TRUE;
}

// Pumps messages (which deliver the window events) until `done` holds, `object` is signalled or
// the deadline passes. Returns whether it ended before the deadline.
template <class Done>
bool pump_until(ULONGLONG deadline, HANDLE object, Done done) {
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    const bool waiting_for_show = count_shown();
    if (done()) return true;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    // Wine 8 raises only EVENT_OBJECT_CREATE across processes, never EVENT_OBJECT_SHOW: a window
    // created but not yet shown is looked at again shortly. Windows wakes this wait with the
    // show event itself.
    DWORD wait = static_cast<DWORD>(deadline - now);
    if (waiting_for_show && wait > 50) wait = 50;
    const DWORD handles = object != nullptr ? 1 : 0;
    const DWORD woken = ::MsgWaitForMultipleObjects(handles, &object, FALSE, wait, QS_ALLINPUT);
    if (handles == 1 && woken == WAIT_OBJECT_0) return true;
  }
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::string json_string(std::wstring_view text) {
  std::string out = "\"";
  for (const char c : utf8(text)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view how = argc == 4 ? argv[3] : L"";
  if (how != L"ok" && how != L"close") {
    std::fprintf(stderr, "usage: dialog_reader <image file name> <timeout in seconds> ok|close\n");
    return 2;
  }
  state.image_name = argv[1];
  const ULONGLONG deadline = ::GetTickCount64() + 1000ULL * std::wcstoul(argv[2], nullptr, 10);

  // Out of context: the events arrive as messages on this thread, from every process. Creation
  // and showing (EVENT_OBJECT_CREATE to EVENT_OBJECT_SHOW).
  HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, nullptr, on_event,
                                         0, 0, WINEVENT_OUTOFCONTEXT);
  if (hook == nullptr) {
    std::fprintf(stderr, "SetWinEventHook failed: %lu\n", ::GetLastError());
    return 2;
  }
  // A dialog shown before the hook was in place raises no event of its own.
  ::EnumWindows(on_top_level, 0);
  if (!pump_until(deadline, nullptr, [] { return state.dialog != nullptr; })) {
    std::fprintf(stderr,
                 "no dialog titled \"Error\" from %ls in time (does a WebView2 runtime answer?)\n",
                 state.image_name.c_str());
    return 1;
  }

  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, state.process_id);
  const std::wstring title = title_of(state.dialog);
  const bool owned = ::GetWindow(state.dialog, GW_OWNER) != nullptr;
  std::vector<Child> children;
  ::EnumChildWindows(state.dialog, on_child, reinterpret_cast<LPARAM>(&children));

  HWND ok_button = ::GetDlgItem(state.dialog, IDOK);
  if (ok_button == nullptr) {
    std::fprintf(stderr, "the dialog has no OK button\n");
    return 1;
  }
  // Posted, so the dialog's own loop handles them as it would the user's click: what the button
  // sends its dialog, or the title bar's close command.
  if (how == L"ok") {
    ::PostMessageW(state.dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(ok_button));
  } else {
    ::PostMessageW(state.dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  // Any further dialog from the program is counted while it ends. A dismissed dialog that
  // leaves the program running is a failure to report soon, not at the overall deadline.
  const ULONGLONG end_deadline = std::min(deadline, ::GetTickCount64() + 30000);
  const bool ended = process != nullptr && pump_until(end_deadline, process, [] { return false; });
  count_shown();
  DWORD exit_code = 0;
  if (ended) ::GetExitCodeProcess(process, &exit_code);
  if (process != nullptr) ::CloseHandle(process);
  ::UnhookWinEvent(hook);

  std::string out = "{\"title\":" + json_string(title) +
                    ",\"owned\":" + (owned ? "true" : "false") + ",\"children\":[";
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"class\":" + json_string(children[i].class_name) +
           ",\"id\":" + std::to_string(children[i].id) +
           ",\"text\":" + json_string(children[i].text) +
           ",\"icon\":" + (children[i].icon ? "true" : "false") + "}";
  }
  out += "],\"dialogs\":" + std::to_string(state.shown.size()) +
         ",\"ended\":" + (ended ? "true" : "false") +
         ",\"exit_code\":" + std::to_string(exit_code) + "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (!ended) {
    std::fprintf(stderr, "the program did not end in time after the dialog was dismissed\n");
    return 1;
  }
  return 0;
}
