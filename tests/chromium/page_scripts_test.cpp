// The page scripts as pages see them in Chromium, with the windows profile: the test bodies of
// tests/engine/page_scripts_contract.hpp, which WebKitGTK runs with the linux profile.

#include "tests/chromium/chromium_engine.hpp"
#include "tests/engine/page_scripts_contract.hpp"

namespace ovu::engine_test::page_scripts {

INSTANTIATE_TYPED_TEST_SUITE_P(Chromium, PageScriptsTest, ChromiumEngine);

}  // namespace ovu::engine_test::page_scripts
