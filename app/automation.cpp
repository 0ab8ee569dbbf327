/*
 * Turns one environment variable into a yes or no; the null test must precede the string_view,
 * which cannot take null.
 */
#include "app/automation.hpp"

#include <cstdlib>
#include <string>

namespace ovu {

bool automation_requested(const char* value) {
  return value != nullptr && std::string_view(value) == "true";
}

bool automation_requested_by_environment() {
  return automation_requested(std::getenv(std::string(kAutomationVariable).c_str()));
}

}  // namespace ovu
