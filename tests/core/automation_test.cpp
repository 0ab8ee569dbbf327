/*
 * Pins the one exact, case-sensitive text that automation_requested accepts, and the variable's
 * name. Padding, a trailing newline, and longer or shorter variants are refused.
 */
#include <gtest/gtest.h>

#include "app/automation.hpp"

namespace ovu {
namespace {

TEST(Automation, OnlyTheExactTextTrueOpensTheShellToADriver) {
  struct Case {
    const char* value;
    bool open;
  };
  // nullptr stands for a variable that is not set.
  const Case cases[] = {
      {"true", true},   {nullptr, false}, {"", false},      {"TRUE", false},  {"True", false},
      {"1", false},     {"yes", false},   {" true", false}, {"true ", false}, {"true\n", false},
      {"false", false}, {"truee", false}, {"tru", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(automation_requested(c.value), c.open) << (c.value ? c.value : "(unset)");
  }
  EXPECT_EQ(kAutomationVariable, "ORVEK_WEBVIEW_AUTOMATION");
}

}  // namespace
}  // namespace ovu
