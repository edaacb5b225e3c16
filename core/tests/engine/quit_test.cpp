// The engine's end as a program runs it before stopping its runtime.

#include <gtest/gtest.h>

#include <chrono>

#include "qor/engine/session_wiring.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/session/session_manager.hpp"
#include "qor/settings/app_settings.hpp"
#include "support/engine_fixture.hpp"
#include "support/net.hpp"

namespace qor::engine_test {
namespace {

class EngineQuit : public EngineTest {};

// With sessions kept across a lock, the lock alone leaves them open: the end
// must close them itself, or their tasks would be dropped with the runtime
// still waiting on their channels.
TEST_F(EngineQuit, LocksTheVaultEndsEverySessionAndStopsBlockingWork) {
  unlock_quick_vault();
  set_settings([](AppSettings& settings) { settings.keep_sessions_on_lock = true; });
  for (int i = 0; i < 2; ++i) {
    auto port = test::pick_free_port("127.0.0.1");
    ASSERT_TRUE(port);
    ASSERT_TRUE(resolve_session_target(core(), SessionTarget::quick("nobody", "127.0.0.1", *port), 80, 24));
  }
  ASSERT_EQ(core().sessions().list().size(), 2u);

  core().quit(runtime());

  EXPECT_FALSE(core().vault_status().is_unlocked());
  EXPECT_FALSE(core().holds_data_key());
  EXPECT_EQ(core().store().error().message(), "the vault is locked");
  EXPECT_TRUE(core().sessions().list().empty());
  EXPECT_FALSE(core().blocking_pool().post([] {}));
}

}  // namespace
}  // namespace qor::engine_test
