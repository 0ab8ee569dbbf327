#pragma once

// Chromium as the engine of the shared contract tests (tests/engine/bridge_contract.hpp): the
// test backend's Chromium tabs as web views on the GTK backend's windows, with the windows
// profile, as WebView2 will run it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/chromium/chromium_backend.hpp"
#include "tests/engine/bridge_contract.hpp"
#include "tests/engine/harness.hpp"

namespace ovu::engine_test {

inline constexpr const char* kChromium = "/usr/bin/chromium";

struct ChromiumEngine {
  static constexpr platform::Profile kProfile = platform::Profile::windows;
  static constexpr bool kHttpsPages = true;
  static constexpr bool kSeesPreflights = true;
  static constexpr bool kAddressFollowsRedirect = false;
  static constexpr bool kScriptsWaitForCommit = true;

  void set_up(std::unique_ptr<platform::Backend>& backend) {
    // scripts/test installs it; a machine whose packages are managed by hand may lack it.
    if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed";
    auto made = chromium_test::ChromiumBackend::create(
        std::move(backend), {kChromium, {"--ignore-certificate-errors"}});
    ASSERT_TRUE(made.ok()) << made.error();
    chromium = made->get();
    backend = std::move(made.value());
  }
  void tear_down() {
    if (chromium == nullptr) return;
    for (const auto& failure : chromium->failures()) ADD_FAILURE() << failure;
  }

  // The pages' console arrives over the protocol from the start.
  void watch_console(platform::Backend&) {}
  std::size_t console_count(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& line : chromium->console()) n += line.find(text) != std::string::npos;
    return n;
  }
  const std::vector<platform::SchemeRequest>& scheme_requests() const {
    return chromium->scheme_requests();
  }
  const std::vector<std::string>& message_documents() const {
    return chromium->message_documents();
  }

  nlohmann::json run_in_page(platform::Backend& backend, std::string_view body) {
    platform::Window* window = backend.find_window("main");
    if (window == nullptr || window->webviews().empty()) return nullptr;
    auto outcome = std::make_shared<std::optional<nlohmann::json>>();
    chromium->evaluate(*window->webviews().front(), "(async () => {" + std::string(body) + "})()",
                       [outcome](const nlohmann::json& value, const std::string& failure) {
                         EXPECT_EQ(failure, "");
                         *outcome = value;
                       });
    EXPECT_TRUE(spin_until([&] { return outcome->has_value(); })) << "the page did not answer";
    return outcome->value_or(nullptr);
  }

  chromium_test::ChromiumBackend* chromium = nullptr;
};

}  // namespace ovu::engine_test
