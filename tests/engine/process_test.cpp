// What only a process of its own shows: the profile surviving a restart, and a start without a
// display.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "model/config.hpp"
#include "tests/engine/harness.hpp"

// Xlib's macros (None, Status, Bool) clash with C++ names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ovu::engine_test {
namespace {

struct Finished {
  int status = -1;  // -1 unless the program exited
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// A program running while the main loop keeps serving pages.
class Child {
 public:
  Child(const std::vector<std::string>& argv,
        const std::vector<std::pair<std::string, std::string>>& env = {},
        const std::vector<std::string>& unset = {}) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    for (const auto& [name, value] : env) {
      g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    }
    for (const auto& name : unset) g_subprocess_launcher_unsetenv(launcher, name.c_str());
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (process_ == nullptr) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
      g_error_free(error);
      return;
    }
    g_subprocess_communicate_utf8_async(process_, nullptr, nullptr, &Child::collected, this);
  }
  ~Child() {
    if (process_ == nullptr) return;
    if (!done_) {
      g_subprocess_force_exit(process_);
      spin_until([&] { return done_; }, 10s);
    }
    g_object_unref(process_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const {
    const char* id = process_ != nullptr ? g_subprocess_get_identifier(process_) : nullptr;
    return id != nullptr ? std::atoi(id) : -1;
  }

  // Waits for the program to end; kills it when it overstays.
  std::optional<Finished> finish(std::chrono::milliseconds timeout = 60s) {
    if (process_ == nullptr) return std::nullopt;
    if (!spin_until([&] { return done_; }, timeout)) {
      ADD_FAILURE() << "the program did not finish in time";
      return std::nullopt;
    }
    // The output is complete once the pipes have closed; the exit status follows.
    g_subprocess_wait(process_, nullptr, nullptr);
    result_.status =
        g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
    result_.signal =
        g_subprocess_get_if_signaled(process_) ? g_subprocess_get_term_sig(process_) : 0;
    return result_;
  }

 private:
  static void collected(GObject* source, GAsyncResult* result, gpointer self) {
    auto* child = static_cast<Child*>(self);
    char* out = nullptr;
    char* err = nullptr;
    if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, &err, nullptr)) {
      child->result_.out = out != nullptr ? out : "";
      child->result_.err = err != nullptr ? err : "";
    }
    g_free(out);
    g_free(err);
    child->done_ = true;
  }

  GSubprocess* process_ = nullptr;
  bool done_ = false;
  Finished result_;
};

std::optional<Finished> run_process(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& env = {},
    const std::vector<std::string>& unset = {}) {
  Child child(argv, env, unset);
  return child.finish();
}

// The window manager's view of the desktop: the top-level windows it manages, by process.
class Desktop {
 public:
  Desktop() : display_(XOpenDisplay(nullptr)) {}
  ~Desktop() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool connected() const { return display_ != nullptr; }

  // The managed window of process `pid` with the title `title`, or 0.
  unsigned long find(int pid, std::string_view title) {
    unsigned long found = 0;
    for (unsigned long window :
         cardinals(DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const auto pids = cardinals(window, "_NET_WM_PID", XA_CARDINAL);
      if (pids.empty() || static_cast<int>(pids[0]) != pid) continue;
      if (text(window, "_NET_WM_NAME") == title) found = window;
    }
    return found;
  }

  // The instance and class parts of the window's WM_CLASS.
  std::pair<std::string, std::string> wm_class(unsigned long window) {
    std::pair<std::string, std::string> out;
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint) != 0) {
      if (hint.res_name != nullptr) out.first = hint.res_name;
      if (hint.res_class != nullptr) out.second = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    return out;
  }

  // The smallest size the window asks the window manager for (WM_NORMAL_HINTS), device pixels.
  std::pair<int, int> min_size(unsigned long window) {
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0 ||
        (hints.flags & PMinSize) == 0)
      return {0, 0};
    return {hints.min_width, hints.min_height};
  }

  // Asks the window manager to close `window`, as its close button does.
  void close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or the user, not the application
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

 private:
  std::vector<unsigned long> cardinals(unsigned long window, const char* name, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 4096, False,
                           type, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  std::string text(unsigned long window, const char* name) {
    std::string out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 8) {
      out.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  Display* display_;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.failure().empty()) << server.failure();
    folder = std::filesystem::temp_directory_path() / ("ovu-profile-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  PageServer server;
  std::filesystem::path folder;
};

TEST_F(ProcessTest, CookiesAndLocalStorageSurviveARestartAndGoWithTheDataFolder) {
  Page login;
  login.headers = {{"Set-Cookie", "session=s3cret; Max-Age=86400; Path=/; HttpOnly"}};
  server.page("/login", std::move(login));
  // The page reports what the previous run left, then signs in and stores a value if nothing
  // was there; the probe ends the process as soon as the report is out.
  server.page("/", R"(<!doctype html><script>
    (async function () {
      var found = { stored: localStorage.getItem("kept") };
      if (found.stored === null) {
        await fetch("/login");
        localStorage.setItem("kept", "value from the first run");
      }
      window.ipc.postMessage(JSON.stringify(found));
    })();
  </script>)");
  const std::string data = (folder / "com.example.app").string();
  struct Run {
    const char* when;
    std::string expected_report;
    bool cookie_sent;
  };
  const Run runs[] = {
      {"first start", R"({"stored":null})", false},
      {"restart", R"({"stored":"value from the first run"})", true},
      {"after the data folder was deleted", R"({"stored":null})", false},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.when);
    if (std::string(run.when).starts_with("after")) {
      ASSERT_TRUE(std::filesystem::exists(data));
      std::filesystem::remove_all(data);
    }
    const std::size_t before = server.requests().size();
    auto finished = run_process({OVU_ENGINE_PROBE, server.url("/"), data});
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->status, 0) << finished->err;
    EXPECT_EQ(finished->out, run.expected_report + "\n") << finished->err;
    // The cookie set by the first run's sign-in goes with the next run's first request.
    ASSERT_GT(server.requests().size(), before);
    const auto& first = server.requests()[before];
    EXPECT_EQ(first.path, "/");
    const auto cookie = first.headers.find("cookie");
    if (run.cookie_sent) {
      ASSERT_NE(cookie, first.headers.end());
      EXPECT_EQ(cookie->second, "session=s3cret");
    } else {
      EXPECT_EQ(cookie, first.headers.end());
    }
  }
}

// A termination request ends the shell as closing its window would, even while its page keeps
// the window from closing: status 0, and what the page stored is there on the next start.
TEST_F(ProcessTest, SigtermEndsTheShellNormallyWithItsProfileIntactDespiteACloseListener) {
  Page login;
  login.headers = {{"Set-Cookie", "session=t3rm; Max-Age=86400; Path=/; HttpOnly"}};
  server.page("/login", std::move(login));
  server.page("/", std::string("<!doctype html><script>") + std::string(kReportScript) + R"js(
    (async function () {
      const I = window.__ORVEK_INTERNALS__;
      await I.invoke('plugin:event|listen', {
        event: 'orvek://close-requested', target: { kind: 'Window', label: 'main' },
        handler: I.transformCallback(() => {}),
      });
      const found = { stored: localStorage.getItem('kept') };
      if (found.stored === null) {
        await fetch('/login');
        localStorage.setItem('kept', 'written before the signal');
      }
      report(found);
    })();
  </script>)js");
  const std::string data = (folder / "profile").string();
  const std::string expected[] = {R"({"stored":null})",
                                  R"({"stored":"written before the signal"})"};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start" : "restart");
    const std::size_t before = server.requests().size();
    Child shell({OVU_ENGINE_PROBE, "--shell", server.url("/"), data});
    auto report = server.next_report(60s);
    ASSERT_TRUE(report.has_value()) << "the page did not report";
    EXPECT_EQ(*report, expected[run]);
    ASSERT_EQ(::kill(shell.pid(), SIGTERM), 0);
    auto finished = shell.finish(30s);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->status, 0) << finished->err;
    if (run == 1) {
      const auto& first = server.requests()[before];
      EXPECT_EQ(first.path, "/");
      const auto cookie = first.headers.find("cookie");
      ASSERT_NE(cookie, first.headers.end());
      EXPECT_EQ(cookie->second, "session=t3rm");
    }
  }
}

// A crash of the shell must not sign the user out: a persistent cookie, local storage and
// IndexedDB written by the page survive SIGKILL of the shell's process, even right after the
// writes. (Killing the engine's own processes at the same moment can lose local storage of the
// last few hundred milliseconds, which the engine batches.)
TEST_F(ProcessTest, CookieLocalStorageAndIndexedDbSurviveAKillOfTheShell) {
  Page login;
  login.headers = {{"Set-Cookie", "session=kept; Max-Age=86400; Path=/; HttpOnly"}};
  server.page("/login", std::move(login));
  server.page("/", std::string("<!doctype html><script>") + std::string(kReportScript) + R"js(
    function open() {
      return new Promise((done, failed) => {
        const request = indexedDB.open('durable', 1);
        request.onupgradeneeded = () => request.result.createObjectStore('kv');
        request.onsuccess = () => done(request.result);
        request.onerror = () => failed(request.error);
      });
    }
    function transact(db, mode, work) {
      return new Promise((done, failed) => {
        const tx = db.transaction('kv', mode);
        const request = work(tx.objectStore('kv'));
        tx.oncomplete = () => done(request.result);
        tx.onerror = () => failed(tx.error);
      });
    }
    (async function () {
      try {
        const db = await open();
        const indexed = await transact(db, 'readonly', (store) => store.get('kept'));
        const found = { stored: localStorage.getItem('kept'), indexed: indexed ?? null };
        if (found.stored === null) {
          await fetch('/login');
          localStorage.setItem('kept', 'local value');
          await transact(db, 'readwrite', (store) => store.put('indexed value', 'kept'));
        }
        report(found);
      } catch (e) {
        report({ error: String(e) });
      }
    })();
  </script>)js");
  const std::string data = (folder / "profile").string();
  const std::string expected[] = {R"({"stored":null,"indexed":null})",
                                  R"({"stored":"local value","indexed":"indexed value"})"};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start, killed right after the writes" : "after the kill");
    const std::size_t before = server.requests().size();
    Child shell({OVU_ENGINE_PROBE, "--shell", server.url("/"), data});
    auto report = server.next_report(60s);
    ASSERT_TRUE(report.has_value()) << "the page did not report";
    EXPECT_EQ(*report, expected[run]);
    ASSERT_EQ(::kill(shell.pid(), run == 0 ? SIGKILL : SIGTERM), 0);
    auto finished = shell.finish(30s);
    ASSERT_TRUE(finished.has_value());
    if (run == 0) {
      EXPECT_EQ(finished->signal, SIGKILL);
    } else {
      ASSERT_GT(server.requests().size(), before);
      const auto& first = server.requests()[before];
      const auto cookie = first.headers.find("cookie");
      ASSERT_NE(cookie, first.headers.end());
      EXPECT_EQ(cookie->second, "session=kept");
    }
  }
}

TEST_F(ProcessTest, StartingWithoutADisplayFailsWithAClearMessage) {
  auto finished = run_process({OVU_ENGINE_PROBE, server.url("/")}, {{"GDK_BACKEND", "x11"}},
                              {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, 1);
  EXPECT_NE(finished->err.find("failed to open display"), std::string::npos) << finished->err;
}

TEST_F(ProcessTest, DirectoriesComeFromTheEnvironmentAndTheUserDirsConfiguration) {
  const auto home = folder / "home";
  const auto config = folder / "config";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(home / "Music");
  {
    // As xdg-user-dirs writes it: a directory the user switched off points at $HOME.
    std::ofstream dirs(config / "user-dirs.dirs");
    dirs << "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
         << "XDG_VIDEOS_DIR=\"$HOME/\"\n"
         << "XDG_DOCUMENTS_DIR=\"$HOME\"\n"
         << "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n";
  }
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    std::map<std::string, std::string> expected;
  };
  const std::string h = home.string();
  const std::string probe_dir = std::filesystem::path(OVU_ENGINE_PROBE).parent_path().string();
  const Case cases[] = {
      {{{"HOME", h}, {"XDG_CONFIG_HOME", config.string()}, {"TMPDIR", "/var/tmp/x"}},
       {},
       {{"XDG_MUSIC_DIR", h + "/Music"},
        {"XDG_VIDEOS_DIR", "-"},
        {"XDG_DOCUMENTS_DIR", "-"},
        {"XDG_DOWNLOAD_DIR", "/srv/downloads"},
        {"XDG_PICTURES_DIR", "-"},
        {"XDG_UNKNOWN_DIR", "-"},
        {"home", h},
        {"temp", "/var/tmp/x"},
        {"executable", probe_dir},
        {"current", folder.string()},
        {"known", "-"}}},
      {{{"HOME", h}, {"XDG_CONFIG_HOME", (folder / "nothing").string()}, {"TMPDIR", ""}},
       {},
       {{"XDG_MUSIC_DIR", "-"}, {"XDG_DOWNLOAD_DIR", "-"}, {"temp", "/tmp"}}},
      {{{"HOME", h}}, {"TMPDIR"}, {{"temp", "/tmp"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.begin()->first + "=" + c.expected.begin()->second);
    auto finished = run_process({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --directories",
                                 folder.string(), OVU_ENGINE_PROBE},
                                c.env, c.unset);
    ASSERT_TRUE(finished.has_value());
    ASSERT_EQ(finished->status, 0) << finished->err;
    std::map<std::string, std::string> answered;
    std::istringstream lines(finished->out);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) answered[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const auto& [name, value] : c.expected) EXPECT_EQ(answered[name], value) << name;
  }
}

#ifdef OVU_SHELL_EXECUTABLE
TEST_F(ProcessTest, ShellEndsWithStatusZeroWhenItsWindowIsClosedAndKeepsItsProfileInXdgData) {
  Desktop desktop;
  ASSERT_TRUE(desktop.connected());
  const auto home = folder / "home";
  const auto data_home = folder / "data";
  std::filesystem::create_directories(home);
  Child shell({OVU_SHELL_EXECUTABLE}, {{"HOME", home.string()},
                                       {"XDG_DATA_HOME", data_home.string()},
                                       {"XDG_CONFIG_HOME", (folder / "config").string()},
                                       {"XDG_CACHE_HOME", (folder / "cache").string()}});
  unsigned long window = 0;
  ASSERT_TRUE(spin_until([&] { return (window = desktop.find(shell.pid(), "Ovu PRO")) != 0; }))
      << "the main window did not appear";
  const std::string identifier = build_app_config("https://example.invalid/").identifier;
  // What the desktop entry's StartupWMClass names, so the desktop groups the windows under it.
  EXPECT_EQ(desktop.wm_class(window), std::make_pair(identifier, identifier));
  desktop.close(window);
  auto finished = shell.finish(30s);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, 0) << finished->err;
  EXPECT_TRUE(std::filesystem::is_directory(data_home / identifier / "WebKitGTK"));
}

// A close listener belongs to the document that registered it: once the web view shows another
// document, which listens for nothing, the user's close ends the shell.
TEST_F(ProcessTest, ACloseListenerOfADocumentNavigatedAwayFromNoLongerKeepsTheWindowOpen) {
  Desktop desktop;
  ASSERT_TRUE(desktop.connected());
  server.page("/", std::string("<!doctype html><script>") + std::string(kReportScript) + R"js(
    (async function () {
      const I = window.__ORVEK_INTERNALS__;
      await I.invoke('plugin:event|listen', {
        event: 'orvek://close-requested', target: { kind: 'Window', label: 'main' },
        handler: I.transformCallback(() => {}),
      });
      await report('listening');
      location.href = '/next';
    })();
  </script>)js");
  // The report reaches the test straight from the page; a call through the shell first makes
  // sure the shell has seen the new document too before the test closes the window.
  server.page("/next", std::string("<!doctype html><script>") + std::string(kReportScript) +
                           "window.__ORVEK_INTERNALS__.invoke('plugin:window|title')"
                           ".then(() => report('next'));</script>");
  Child shell({OVU_ENGINE_PROBE, "--shell", server.url("/"), (folder / "profile").string()});
  EXPECT_EQ(server.next_report(60s), "listening");
  EXPECT_EQ(server.next_report(60s), "next");
  unsigned long window = 0;
  ASSERT_TRUE(spin_until([&] { return (window = desktop.find(shell.pid(), "Ovu PRO")) != 0; }))
      << "the main window did not appear";
  desktop.close(window);
  auto finished = shell.finish(30s);
  ASSERT_TRUE(finished.has_value()) << "the window was kept open";
  EXPECT_EQ(finished->status, 0) << finished->err;
}

// At a scale factor of 2 the window's limits are logical pixels like its size: a menu bar
// added later makes the window taller by the bar and leaves the limits as they were.
TEST_F(ProcessTest, AtScaleTwoTheMinimumSizeStaysWholeWhenAMenuBarArrives) {
  Desktop desktop;
  ASSERT_TRUE(desktop.connected());
  server.page("/", std::string("<!doctype html><script>") + std::string(kReportScript) + R"js(
    (async function () {
      const I = window.__ORVEK_INTERNALS__;
      const item = await I.invoke('plugin:menu|new',
                                  { kind: 'MenuItem', options: { text: 'Item' }, handler: '__CHANNEL__:1' });
      const menu = await I.invoke('plugin:menu|new', { kind: 'Menu', handler: '__CHANNEL__:2',
        options: { items: [{ text: 'File', items: [[item[0], 'MenuItem']] }] } });
      await I.invoke('plugin:menu|set_as_window_menu', { rid: menu[0] });
      report(String(await I.invoke('plugin:window|scale_factor')));
    })();
  </script>)js");
  Child shell({OVU_ENGINE_PROBE, "--shell", server.url("/"), (folder / "profile").string()},
              {{"GDK_SCALE", "2"}});
  EXPECT_EQ(server.next_report(60s), "2");
  unsigned long window = 0;
  ASSERT_TRUE(spin_until([&] { return (window = desktop.find(shell.pid(), "Ovu PRO")) != 0; }));
  // 1100 by 720 logical pixels, the page area's, and the bar on top.
  EXPECT_TRUE(spin_until([&] { return desktop.min_size(window).second > 1440; }))
      << desktop.min_size(window).first << "x" << desktop.min_size(window).second;
  EXPECT_EQ(desktop.min_size(window).first, 2200);
  ASSERT_EQ(::kill(shell.pid(), SIGTERM), 0);
  auto finished = shell.finish(30s);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, 0) << finished->err;
}

// The real start-up's failures: each ends the process with the fatal report on stderr (thread
// name, place, text) and the abort status.
TEST_F(ProcessTest, ShellStartUpFailuresAreFatalWithTheirReport) {
  std::filesystem::create_directories(folder);
  // A data folder that cannot be made: its parent would have to be below a plain file.
  const auto blocker = folder / "not-a-folder";
  std::ofstream(blocker) << "x";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    std::string report;  // a pattern
  };
  const Case cases[] = {
      {"no display",
       {{"GDK_BACKEND", "x11"}},
       {"DISPLAY", "WAYLAND_DISPLAY"},
       "thread 'main' panicked at [^\\n]*gtk_start\\.cpp:[0-9]+:[0-9]+:\\n"
       "error while running the Ovu PRO desktop application: failed to open display\\n"},
      {"setup step",
       {{"HOME", folder.string()}, {"XDG_DATA_HOME", (blocker / "data").string()}},
       {},
       "thread 'main' panicked at [^\\n]*shell\\.cpp:[0-9]+:[0-9]+:\\n"
       "Failed to setup app: cannot create the web view data folder [^\\n]*not-a-folder/data/"
       "com\\.rozivuvo\\.vivazi\\.desktop/WebKitGTK: Not a directory\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto finished = run_process({OVU_SHELL_EXECUTABLE}, c.env, c.unset);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->signal, SIGABRT) << finished->err;
    EXPECT_TRUE(std::regex_search(finished->err, std::regex(c.report))) << finished->err;
  }
}

// The configuration thread cannot start when the user may run no further thread. Root is exempt
// from that limit, so the shell runs as a user of its own. The engine's libraries start threads
// of their own while they load, so the limit rises one step at a time until the shell's own
// thread is the first refused; without a display, a shell that got past it ends at once.
TEST_F(ProcessTest, ShellEndsWithItsReportWhenTheConfigurationThreadCannotStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the shell as another user";
  for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setpriv"}) {
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is missing";
  }
  const std::regex report(
      "thread 'main' panicked at [^\\n]*context\\.cpp:[0-9]+:[0-9]+:\\n"
      "unable to create thread with 8MiB stack\\n");
  bool reported = false;
  std::string last;
  for (int threads = 1; threads <= 8 && !reported; ++threads) {
    auto finished =
        run_process({"/usr/bin/prlimit", "--nproc=" + std::to_string(threads), "/usr/bin/setpriv",
                     "--reuid=64999", "--regid=64999", "--clear-groups", OVU_SHELL_EXECUTABLE},
                    {{"GDK_BACKEND", "x11"}}, {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(finished.has_value());
    last = finished->err;
    if (last.find("failed to open display") != std::string::npos) break;
    if (std::regex_search(last, report)) {
      reported = true;
      EXPECT_EQ(finished->signal, SIGABRT);
    }
  }
  EXPECT_TRUE(reported) << last;
}

// Neither HOME nor XDG_DATA_HOME names a folder: the profile still persists, in WebKit's own
// default folders (GLib then takes them below the current folder), and the shell says so.
TEST_F(ProcessTest, ShellWithoutADataFolderKeepsItsProfileInWebKitsDefaultAndSaysSo) {
  Desktop desktop;
  ASSERT_TRUE(desktop.connected());
  std::filesystem::create_directories(folder);
  const char* display = g_getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  std::vector<std::string> command = {"/usr/bin/env", "-i", std::string("DISPLAY=") + display,
                                      "HOME="};
  // A sanitized build's settings (leak checking off) must reach the shell too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = g_getenv(name)) command.push_back(std::string(name) + "=" + value);
  }
  command.insert(command.end(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", folder.string(),
                                 OVU_SHELL_EXECUTABLE});
  Child shell(command);
  unsigned long window = 0;
  ASSERT_TRUE(spin_until([&] { return (window = desktop.find(shell.pid(), "Ovu PRO")) != 0; }))
      << "the main window did not appear";
  // An ephemeral profile keeps no disk cache; a persistent one sets it up as its network
  // session starts.
  const auto cache_on_disk = [&] {
    std::error_code ignored;
    for (std::filesystem::recursive_directory_iterator it(folder / ".cache", ignored), end;
         it != end; it.increment(ignored)) {
      if (it->path().filename() == "WebKitCache") return true;
    }
    return false;
  };
  EXPECT_TRUE(spin_until(cache_on_disk)) << "WebKit kept nothing below " << folder / ".cache";
  desktop.close(window);
  auto finished = shell.finish(30s);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, 0) << finished->err;
  EXPECT_NE(finished->err.find("web view `main`: no data folder"), std::string::npos)
      << finished->err;
  EXPECT_NE(
      finished->err.find("WebKit's default folders below " + (folder / ".local/share").string()),
      std::string::npos)
      << finished->err;
}
#endif

}  // namespace
}  // namespace ovu::engine_test
