// The bridge's page contract end to end on WebKitGTK, with the linux profile: the test bodies
// of bridge_contract.hpp, which the Chromium test backend's program runs with the windows
// profile too.

#include "tests/engine/bridge_contract.hpp"
#include "tests/engine/gtk_engine.hpp"

namespace ovu::engine_test::contract {

INSTANTIATE_TYPED_TEST_SUITE_P(WebKitGtk, BridgeContractTest, GtkEngine);

}  // namespace ovu::engine_test::contract
