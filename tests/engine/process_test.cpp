// What only a process of its own shows: the profile surviving a restart, and a start without a
// display.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/harness.hpp"

namespace ovu::engine_test {
namespace {

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program while the main loop keeps serving pages; kills it when it overstays.
std::optional<Finished> run_process(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& env = {},
    const std::vector<std::string>& unset = {}) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  for (const auto& [name, value] : env)
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  for (const auto& name : unset) g_subprocess_launcher_unsetenv(launcher, name.c_str());
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (process == nullptr) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  struct State {
    bool done = false;
    Finished result;
  } state;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        char* out = nullptr;
        char* err = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, &err,
                                                 nullptr)) {
          s->result.out = out != nullptr ? out : "";
          s->result.err = err != nullptr ? err : "";
        }
        g_free(out);
        g_free(err);
        s->done = true;
      },
      &state);
  const bool finished = spin_until([&] { return state.done; }, 60s);
  if (!finished) {
    g_subprocess_force_exit(process);
    spin_until([&] { return state.done; }, 10s);
    g_object_unref(process);
    ADD_FAILURE() << argv[0] << " did not finish";
    return std::nullopt;
  }
  // Output is complete once the pipes have closed; the exit status follows.
  GError* wait_error = nullptr;
  g_subprocess_wait(process, nullptr, &wait_error);
  g_clear_error(&wait_error);
  state.result.status =
      g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  g_object_unref(process);
  return state.result;
}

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

TEST_F(ProcessTest, StartingWithoutADisplayFailsWithAClearMessage) {
  auto finished = run_process({OVU_ENGINE_PROBE, server.url("/")}, {{"GDK_BACKEND", "x11"}},
                              {"DISPLAY", "WAYLAND_DISPLAY"});
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, 1);
  EXPECT_NE(finished->err.find("failed to open display"), std::string::npos) << finished->err;
}

}  // namespace
}  // namespace ovu::engine_test
