#pragma once

// What the engine tests share: an engine on a private data folder with a
// manual clock, an event log, and a Windows Hello backend that signs
// deterministically.

#include <gtest/gtest.h>
#include <sodium.h>

#include <asio/use_future.hpp>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qor/engine/core.hpp"
#include "qor/module/module.hpp"
#include "qor/events/event_bus.hpp"
#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/runtime/task_set.hpp"
#include "qor/settings/app_settings.hpp"
#include "qor/store/store.hpp"
#include "qor/vault/hello.hpp"
#include "support/temp_dir.hpp"

namespace qor::engine_test {

// A module made of the test's own steps, to see what the engine calls and
// when; an empty step is skipped.
struct StepModule final : Module {
  std::function<void(const std::shared_ptr<Store>&)> unlocked;
  std::function<void()> locking;
  std::function<void()> locked;
  std::function<void()> ticked;
  std::function<void(const InventoryNotice&)> notified;

  void on_unlocked(const std::shared_ptr<Store>& store) override {
    if (unlocked) unlocked(store);
  }
  void on_locking() override {
    if (locking) locking();
  }
  void on_locked() override {
    if (locked) locked();
  }
  void tick() override {
    if (ticked) ticked();
  }
  void on_inventory_changed(const InventoryNotice& notice) override {
    if (notified) notified(notice);
  }
};

// Stand-ins for the metrics and sync schedulers: each step runs whenever
// that scheduler would re-read what it works on: at the unlock, and on the
// inventory notices it follows (a deleted host's monitor goes on the
// metrics scheduler's own next pass; a changed host matters to metrics only).
// Modules of the test's own around the engine's list: `leading` take their
// steps before the engine's modules, `trailing` after them, in this order.
struct StandIns {
  std::vector<std::shared_ptr<Module>> leading;
  std::vector<std::shared_ptr<Module>> trailing;
};

StandIns wake_watchers(std::function<void()> wake_metrics, std::function<void()> wake_sync);

inline SecretBuffer secret(std::string_view text) { return SecretBuffer(text); }

// Every event published after construction, read without waiting.
class EventLog {
 public:
  explicit EventLog(const EventBus& bus) : receiver_(bus.subscribe()) {}

  std::vector<Event> drain() {
    std::vector<Event> events;
    for (;;) {
      auto next = receiver_.try_recv();
      if (!next) break;
      events.push_back(std::move(*next));
    }
    return events;
  }
  // The JSON texts of the events drained now.
  std::vector<std::string> drain_json();
  // The JSON texts of the drained events of one kind.
  std::vector<std::string> drain_json(EventKind kind);

 private:
  EventBus::Receiver receiver_;
};

// Signs like a Hello key that never changes: HMAC-SHA-512 of the challenge
// under a secret drawn when the key is made, 64 bytes.
class TestHelloBackend final : public HelloBackend {
 public:
  bool supported = true;
  std::optional<HelloError> create_error;
  std::optional<HelloError> sign_error;
  std::optional<HelloError> delete_error;
  std::atomic<int> create_calls{0};
  std::atomic<int> sign_calls{0};
  std::vector<std::string> deleted;  // names asked to be deleted, in order

  tl::expected<bool, HelloError> is_supported() override { return supported; }

  tl::expected<SecretBuffer, HelloError> create_key(std::string_view name,
                                                    std::span<const std::byte> challenge) override {
    ++create_calls;
    if (create_error) return tl::unexpected(*create_error);
    {
      std::lock_guard lock(mutex_);
      SecretBuffer key;
      key.resize(32);
      randombytes_buf(key.data(), key.size());
      keys_[std::string(name)] = std::move(key);
    }
    return sign_now(name, challenge);
  }

  tl::expected<SecretBuffer, HelloError> sign(std::string_view name, std::span<const std::byte> challenge) override {
    ++sign_calls;
    wait_for_gate();
    if (sign_error) return tl::unexpected(*sign_error);
    return sign_now(name, challenge);
  }

  tl::expected<void, HelloError> delete_key(std::string_view name) override {
    std::lock_guard lock(mutex_);
    deleted.emplace_back(name);
    if (delete_error) return tl::unexpected(*delete_error);
    keys_.erase(std::string(name));
    return {};
  }

  bool has_key(const std::string& name) {
    std::lock_guard lock(mutex_);
    return keys_.count(name) != 0;
  }
  // Windows Hello was reset: the name now belongs to a different key.
  void reset_key(const std::string& name) {
    std::lock_guard lock(mutex_);
    keys_[name] = SecretBuffer(std::string_view("a different key of the same name"));
  }
  void remove_key(const std::string& name) {
    std::lock_guard lock(mutex_);
    keys_.erase(name);
  }

  // Makes sign() wait until open_gate(), to hold an operation at the prompt.
  void close_gate() {
    std::lock_guard lock(mutex_);
    gate_closed_ = true;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      gate_closed_ = false;
    }
    gate_.notify_all();
  }

 private:
  tl::expected<SecretBuffer, HelloError> sign_now(std::string_view name, std::span<const std::byte> challenge) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(std::string(name));
    if (it == keys_.end()) return tl::unexpected(HelloError{HelloError::Kind::KeyNotFound, {}});
    SecretBuffer signature;
    signature.resize(crypto_auth_hmacsha512_BYTES);
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size());
    crypto_auth_hmacsha512_update(&state, reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size());
    crypto_auth_hmacsha512_final(&state, reinterpret_cast<unsigned char*>(signature.data()));
    return signature;
  }

  void wait_for_gate() {
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [&] { return !gate_closed_; });
  }

  std::mutex mutex_;
  std::condition_variable gate_;
  bool gate_closed_ = false;
  std::map<std::string, SecretBuffer> keys_;
};

// A data folder of its own, a manual clock, and an engine without a system
// keystore (the keyring tests give it the real one).
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts (or restarts) the engine on the data folder.
  Core& start(std::optional<Keystore> keystore = Keystore{KeystoreKind::None, nullptr}, StandIns stand_ins = {});
  Core& core() { return *core_; }

  Runtime& runtime();
  // Runs a coroutine to its end on the runtime and returns its result.
  template <class T>
  T await(asio::awaitable<T> task) {
    return runtime().spawn(std::move(task), asio::use_future).get();
  }
  // Runs a task in the background until the test ends; it is cancelled then.
  void spawn_background(asio::awaitable<void> task);

  // A password vault, unlocked, made through vaultInitialize.
  void create_password_vault(std::string_view password = "correct horse");
  // A password vault whose file asks for a cheap key derivation (64 KiB, one
  // pass), as a vault file may: for tests about what happens after the
  // unlock, which then take milliseconds. Starts the engine and unlocks.
  void unlock_quick_vault(std::string_view password = "quick password", StandIns stand_ins = {},
                          std::optional<Keystore> keystore = Keystore{KeystoreKind::None, nullptr});
  // A second connection on the quick vault's database, for planting rows.
  sql::Connection raw_database();

  // Changes one setting of the open store.
  void set_settings(const std::function<void(AppSettings&)>& change);

  // For tests that open sessions: every session ends and the pooled
  // connections close while the runtime still runs them, then the manual
  // clock runs out every countdown still pending.
  void end_sessions();

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(2);
  std::optional<test::TempDir> temp_;
  std::filesystem::path dir_;
  // Declared after the folder and the clock so that they outlive it.
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<TaskSet> tasks_;
  std::optional<Core> core_;
  SecretBuffer quick_key_;
};

}  // namespace qor::engine_test
