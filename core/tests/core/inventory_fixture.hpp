#pragma once

// What the tree, account and credential request tests share: an unlocked
// vault whose metrics and sync wake-ups are observed, one timeline of what
// a request set off (events and wake-ups in the order they happened), the
// activity history as stored, and short ways to plant groups, hosts,
// accounts and credentials through the requests themselves.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qor/activity/activity_rows.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"
#include "support/api_fixture.hpp"

namespace qor::engine_test {

// Event names and the markers "wakeMetrics" and "wakeSync", in order.
class Timeline {
 public:
  void attach(const EventBus& bus) {
    std::lock_guard lock(mutex_);
    log_.emplace(bus);
    entries_.clear();
  }
  void mark(std::string name) {
    std::lock_guard lock(mutex_);
    take_events();
    entries_.push_back(std::move(name));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    take_events();
    return std::exchange(entries_, {});
  }

 private:
  void take_events() {
    if (!log_) return;
    for (const Event& event : log_->drain()) entries_.emplace_back(event.name());
  }

  std::mutex mutex_;
  std::optional<EventLog> log_;
  std::vector<std::string> entries_;
};

class InventoryApiTest : public ApiTest {
 protected:
  using Events = std::vector<std::string>;

  void SetUp() override {
    ApiTest::SetUp();
    unlock_quick_vault("quick password",
                       wake_watchers([timeline = timeline_] { timeline->mark("wakeMetrics"); },
                                     [timeline = timeline_] { timeline->mark("wakeSync"); }));
    // The unlock itself wakes both; only what the requests set off counts.
    timeline_->attach(core().events());
  }

  // What happened since the last look.
  Events timeline() { return timeline_->take(); }

  std::shared_ptr<Store> store() {
    auto store = core().store();
    EXPECT_TRUE(store);
    return store ? *store : nullptr;
  }

  // The activity history, oldest first.
  std::vector<ActivityEntry> activity() {
    auto page = query_activity(*store(), ActivityQuery{});
    EXPECT_TRUE(page) << page.error().debug();
    if (!page) return {};
    return {page->entries.rbegin(), page->entries.rend()};
  }

  // Locks the vault and forgets the "vaultChanged" that the lock published.
  void lock_vault() {
    core().lock();
    timeline();
  }

  // The error reply of a request that must fail, as the page receives it.
  std::string failure(std::string_view command) {
    ApiOutcome outcome = call(command);
    EXPECT_EQ(outcome.form, ApiOutcome::Form::Error) << command << "\n-> " << outcome.json;
    return outcome.json;
  }
  static std::string error_reply(std::string_view code, std::string_view message) {
    return R"({"code":)" + quoted(code) + R"(,"message":)" + quoted(message) + "}";
  }

  static std::string quoted(std::string_view text) { return json::to_json(std::string(text)); }
  static std::string id_or_null(const std::optional<std::string>& id) { return id ? quoted(*id) : "null"; }

  static std::string group_input(std::string_view name, const std::optional<std::string>& parent = std::nullopt,
                                 std::string_view defaults = "{}") {
    return R"({"parentId":)" + id_or_null(parent) + R"(,"name":)" + quoted(name) + R"(,"defaults":)" +
           std::string(defaults) + R"(,"color":null,"notes":null})";
  }
  static std::string host_input(std::string_view name, const std::optional<std::string>& group = std::nullopt,
                                std::string_view address = "192.0.2.10",
                                const std::optional<std::string>& monitor_account = std::nullopt,
                                std::string_view overrides = "{}") {
    return R"({"groupId":)" + id_or_null(group) + R"(,"name":)" + quoted(name) + R"(,"address":)" +
           quoted(address) + R"(,"port":22,"overrides":)" + std::string(overrides) +
           R"(,"tags":[],"color":null,"icon":null,"startDirectory":null,"monitoring":false,"serviceLinks":[],)"
           R"("notes":null,"monitorAccountId":)" +
           id_or_null(monitor_account) + "}";
  }
  static std::string node(std::string_view kind, std::string_view id) {
    return R"({"kind":)" + quoted(kind) + R"(,"id":)" + quoted(id) + "}";
  }
  static std::string account_input(const std::string& owner, std::string_view label, std::string_view username,
                                   const std::optional<std::string>& credential = std::nullopt,
                                   std::string_view role = "user") {
    return R"({"owner":)" + owner + R"(,"label":)" + quoted(label) + R"(,"username":)" + quoted(username) +
           R"(,"credentialId":)" + id_or_null(credential) + R"(,"role":)" + quoted(role) + "}";
  }

  static Uuid uuid(std::string_view text) {
    auto id = Uuid::parse(text);
    EXPECT_TRUE(id) << text;
    return id ? *id : Uuid();
  }
  static std::string text_of(const json::Value& value, std::string_view key) {
    const json::Value* member = value.find(key);
    return member != nullptr && member->is_string() ? std::string(member->as_string()) : std::string();
  }

  // Plants through the requests and forgets what they set off; each returns
  // the new record's id.
  std::string add_group(std::string_view name, const std::optional<std::string>& parent = std::nullopt,
                        std::string_view defaults = "{}") {
    return planted(R"({"cmd":"createGroup","input":)" + group_input(name, parent, defaults) + "}", "group");
  }
  std::string add_host(std::string_view name, const std::optional<std::string>& group = std::nullopt,
                       std::string_view overrides = "{}") {
    return planted(
        R"({"cmd":"createHost","input":)" + host_input(name, group, "192.0.2.10", std::nullopt, overrides) + "}",
        "host");
  }
  std::string add_account(const std::string& owner, std::string_view label, std::string_view username,
                          const std::optional<std::string>& credential = std::nullopt) {
    return planted(R"({"cmd":"createAccount","input":)" + account_input(owner, label, username, credential) + "}",
                   "account");
  }
  std::string add_password_credential(std::string_view label, std::string_view password) {
    return planted(R"({"cmd":"createCredential","input":{"label":)" + quoted(label) +
                       R"(,"secret":{"kind":"password","password":)" + quoted(password) + "}}}",
                   "credential");
  }

  std::shared_ptr<Timeline> timeline_ = std::make_shared<Timeline>();

 private:
  std::string planted(const std::string& command, std::string_view kind) {
    const std::string id = text_of(ok(command, kind), "id");
    EXPECT_FALSE(id.empty()) << command;
    timeline();
    return id;
  }
};

}  // namespace qor::engine_test
