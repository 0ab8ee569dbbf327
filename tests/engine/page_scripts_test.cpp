// The page scripts as pages see them on WebKitGTK, with the linux profile: the test bodies of
// page_scripts_contract.hpp, which the Chromium test backend's program runs with the windows
// profile too.

#include "tests/engine/gtk_engine.hpp"
#include "tests/engine/page_scripts_contract.hpp"

namespace ovu::engine_test::page_scripts {

INSTANTIATE_TYPED_TEST_SUITE_P(WebKitGtk, PageScriptsTest, GtkEngine);

}  // namespace ovu::engine_test::page_scripts
