// The frame every request passes through: the idle time it restarts, the
// error replies it writes, the user name it ignores, and the requests that
// never reach it.

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "qor/session/highlight_rows.hpp"
#include "qor/store/store.hpp"
#include "support/api_fixture.hpp"

namespace qor::engine_test {
namespace {

using namespace std::chrono_literals;

class Frame : public ApiTest {
 protected:
  // Idle for a minute and a second on a vault that locks after one minute.
  void unlock_with_one_minute_auto_lock() {
    unlock_quick_vault();
    set_settings([](AppSettings& s) { s.auto_lock_minutes = 1; });
  }
  // Whether the request restarted the idle time: the vault has been idle
  // past its limit when the request arrives, so only a request that counts
  // as the user's keeps it open.
  bool kept_open_by(std::string_view command) {
    clock_->advance(61s);
    call(command);
    core().auto_lock_check();
    const bool open = core().vault_status().is_unlocked();
    if (!open) {
      const SecretBuffer password("quick password");
      EXPECT_TRUE(core().vault_unlock(&password));
    }
    return open;
  }
  ApiOutcome call_as(std::string_view user, std::string_view command) {
    std::string text = R"({"user":)" + json::to_json(std::string(user)) + R"(,"command":)";
    text += command;
    text += "}";
    auto request = json::parse_request(text);
    EXPECT_TRUE(request);
    return await(run_api_request(core(), *request));
  }
};

TEST_F(Frame, EveryRequestButVaultStatusAndActivityRestartsTheIdleTime) {
  unlock_with_one_minute_auto_lock();
  const std::string missing_host = Uuid::v4().to_string();
  struct Case {
    std::string command;
    bool counts;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"vaultStatus"})", false},
      // Counts, but by its own step, which runs only while the vault is open.
      {R"({"cmd":"activity"})", true},
      {R"({"cmd":"getSettings"})", true},
      {R"({"cmd":"vaultKeystore"})", true},
      // A request that fails still counts: the user did something.
      {R"({"cmd":"setNotes","node":{"kind":"host","id":")" + missing_host + R"("},"notes":"x"})", true},
      {R"({"cmd":"vaultUnlock","password":"not the password"})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_open_by(c.command), c.counts) << c.command;
}

TEST_F(Frame, EngineErrorsReachThePageAsCodeAndMessage) {
  unlock_quick_vault();
  // A database that lost a table: the store's own text, under "internal".
  auto db = raw_database();
  ASSERT_TRUE(db.exec("DROP TABLE activity"));
  ApiOutcome broken = call(R"({"cmd":"listActivity","query":{}})");
  ASSERT_EQ(broken.form, ApiOutcome::Form::Error) << broken.json;
  EXPECT_EQ(broken.json, R"({"code":"internal","message":"no such table: activity"})");

  core().lock();
  ApiOutcome locked = call(R"({"cmd":"listActivity","query":{}})");
  ASSERT_EQ(locked.form, ApiOutcome::Form::Error);
  EXPECT_EQ(locked.json, R"({"code":"locked","message":"the vault is locked"})");
  EXPECT_FALSE(locked.kind);
}

TEST_F(Frame, AnyUserNameIsTheLocalUser) {
  unlock_quick_vault();
  ApiOutcome local = call_as("local", R"({"cmd":"getSettings"})");
  ApiOutcome other = call_as("someone else", R"({"cmd":"getSettings"})");
  ASSERT_EQ(other.form, ApiOutcome::Form::Reply) << other.json;
  EXPECT_EQ(other.json, local.json);
  EXPECT_EQ(other.kind, api::ResponseKind::Settings);
}

TEST_F(Frame, ARequestThatDoesNotDecodeNeverRuns) {
  unlock_with_one_minute_auto_lock();
  core().record_activity(ActivityKind::Other, std::nullopt, std::nullopt, "kept");
  EventLog log(core().events());

  // A method without fields given one: refused before anything runs, so the
  // history stays, nothing is announced and the idle time goes on.
  clock_->advance(61s);
  ApiOutcome outcome = call(R"(["clearActivity",1])");
  EXPECT_EQ(outcome.form, ApiOutcome::Form::DecodeFailure);
  EXPECT_EQ(outcome.json,
            R"("invalid args `request` for command `api`: invalid length 1, expected 0 elements in sequence")");
  EXPECT_FALSE(outcome.kind);
  EXPECT_TRUE(log.drain().empty());
  core().auto_lock_check();
  EXPECT_TRUE(core().vault_status().is_locked()) << "the refused request did not count as the user's";

  const SecretBuffer password("quick password");
  ASSERT_TRUE(core().vault_unlock(&password));
  ActivityQuery all;
  ASSERT_EQ(core().list_activity(all)->entries.size(), 1u);
}

// A keyring whose every call throws, as a system library might: the job
// that calls it ends without a result.
class ThrowingKeyring final : public SecretStore {
 public:
  KeystoreInfo probe() override { throw std::runtime_error("the keyring library gave up"); }
  tl::expected<void, CoreError> store(std::string_view, const SecretBuffer&) override {
    throw std::runtime_error("the keyring library gave up");
  }
  tl::expected<std::optional<SecretBuffer>, CoreError> read(std::string_view) override {
    throw std::runtime_error("the keyring library gave up");
  }
  tl::expected<void, CoreError> remove(std::string_view) override {
    throw std::runtime_error("the keyring library gave up");
  }
};

TEST_F(Frame, AJobThatEndsWithoutAResultIsAnInternalErrorAndNothingFollows) {
  start(Keystore{KeystoreKind::SecretService, std::make_shared<ThrowingKeyring>()});
  EventLog log(core().events());

  const ApiError failed = error(R"({"cmd":"vaultInitialize","password":null})");
  EXPECT_EQ(failed, (ApiError{ErrorCode::Internal, "the keyring library gave up"}));
  EXPECT_TRUE(log.drain().empty()) << "no vaultChanged after a failed job";
  EXPECT_FALSE(core().store());
  EXPECT_EQ(json::to_json(ok(R"({"cmd":"vaultStatus"})", "vaultStatus")), R"({"state":"uninitialized"})");

  EXPECT_EQ(error(R"({"cmd":"vaultKeystore"})"), (ApiError{ErrorCode::Internal, "the keyring library gave up"}));
}

// Store work waits on the blocking pool, never on a runtime thread: with
// the store's lock held elsewhere, more requests for the store than the
// runtime has threads are all waiting, and a request that touches memory
// only still answers at once.
TEST_F(Frame, RequestsWaitingForTheStoreLeaveTheRuntimeThreadsFree) {
  unlock_quick_vault();
  auto store = core().store();
  ASSERT_TRUE(store);
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread holder([&] {
    (void)update_highlight_sets(**store, [&](std::vector<HighlightSet>&) -> Store::Status {
      holding.set_value();
      released.wait();
      return {};
    });
  });
  holding.get_future().wait();

  std::vector<std::future<ApiOutcome>> waiting;
  for (std::size_t i = 0; i < runtime().thread_count() + 1; ++i) {
    waiting.push_back(std::async(std::launch::async, [this] { return call(R"({"cmd":"getSettings"})"); }));
  }
  auto listed = std::async(std::launch::async, [this] { return call(R"({"cmd":"listSessions"})"); });
  const bool answered = listed.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "a memory-only request waited behind requests for the store";
  for (const auto& request : waiting) {
    EXPECT_EQ(request.wait_for(0s), std::future_status::timeout) << "a request ran past the held store lock";
  }

  release.set_value();
  holder.join();
  if (answered) {
    EXPECT_EQ(listed.get().json, R"({"kind":"sessions","value":[]})");
  }
  for (auto& request : waiting) EXPECT_EQ(request.get().form, ApiOutcome::Form::Reply);
}

}  // namespace
}  // namespace qor::engine_test
