// The pass's two walks over the hosts on a real store: which hosts are
// due for a check, and how the hosts whose window is open are batched
// into runs (one per rolling group, one for the rest).

#include <gtest/gtest.h>

#include <set>

#include "core/inventory_fixture.hpp"
#include "qor/updates/update_rows.hpp"
#include "qor/updates/update_settings.hpp"
#include "updates/update_scheduler.hpp"
#include "engine/modules/updates/updates_module.hpp"

namespace qor {
namespace {

// 2023-11-14T22:13:20Z, a Tuesday; the window covers every day.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

class UpdatePass : public engine_test::InventoryApiTest {
 protected:
  std::string admin_host(const std::string& name, const std::optional<std::string>& group = std::nullopt) {
    const std::string id = add_host(name, group);
    ok(R"({"cmd":"createAccount","input":)" + account_input(node("host", id), "Updates", "updater", std::nullopt, "admin") +
           "}",
       "account");
    return id;
  }
  void pending(const std::string& host, std::int64_t checked_ms) {
    HostUpdateState state;
    state.manager = PackageManager::Apt;
    state.checked_at_ms = checked_ms;
    state.attempted_at_ms = checked_ms;
    state.packages = {PendingPackage{"openssl", "3.0.11", "3.0.13", true, std::nullopt}};
    state.security = 1;
    ASSERT_TRUE(put_update_state(*store(), uuid(host), state));
  }
  void settings(std::string_view kind, const std::string& id, std::string_view json) {
    ok(R"({"cmd":"setUpdateSettings","node":)" + node(kind, id) + R"(,"settings":)" + std::string(json) + "}",
       "updateSettings");
  }
  std::vector<AutoBatch> batches() {
    auto loaded = load_update_context(*store());
    EXPECT_TRUE(loaded);
    return automatic_batches(*store(), *loaded, registries_, kNowMs);
  }
  std::vector<Uuid> due() {
    auto loaded = load_update_context(*store());
    EXPECT_TRUE(loaded);
    return due_update_checks(*store(), *loaded, registries_, kNowMs);
  }
  UpdateRegistries registries_;
};

constexpr std::string_view kAllInWindow =
    R"({"mode":"all","window":{"days":["mon","tue","wed","thu","fri","sat","sun"],"startMinute":1320,"endMinute":60}})";

TEST_F(UpdatePass, RollingGroupsAndTheRestBatchApart) {
  registries_.set_zone("UTC");
  const std::string web = add_group("web");
  const std::string db = add_group("db");
  settings("group", web, R"({"rolling":true})");
  settings("group", db, R"({"rolling":true})");
  const std::vector<std::string> hosts{admin_host("w1", web), admin_host("d1", db), admin_host("a1"),
                                       admin_host("w2", web), admin_host("a2"),     add_host("bare")};
  for (const std::string& h : hosts) {
    settings("host", h, kAllInWindow);
    pending(h, kNowMs - 600'000);
  }
  const Uuid busy = uuid(admin_host("busy"));
  settings("host", busy.to_string(), kAllInWindow);
  pending(busy.to_string(), kNowMs - 600'000);
  ASSERT_TRUE(registries_.begin_check(busy));

  const std::vector<AutoBatch> found = batches();
  ASSERT_EQ(found.size(), 3u);
  const auto members = [&](const std::optional<std::string>& group) {
    std::set<Uuid> out;
    for (const AutoBatch& b : found) {
      if (b.group != (group ? std::optional<Uuid>(uuid(*group)) : std::nullopt)) continue;
      for (const auto& [id, decision] : b.due) out.insert(id);
    }
    return out;
  };
  EXPECT_EQ(members(web), (std::set<Uuid>{uuid(hosts[0]), uuid(hosts[3])}));
  EXPECT_EQ(members(db), (std::set<Uuid>{uuid(hosts[1])}));
  EXPECT_EQ(members(std::nullopt), (std::set<Uuid>{uuid(hosts[2]), uuid(hosts[4])}));  // no account, busy: left out
  EXPECT_TRUE(std::holds_alternative<AutoInstall>(found[0].due[0].second));
}

TEST_F(UpdatePass, DueChecksSkipBusyHostsAndHostsWithoutAccount) {
  const std::string fresh = admin_host("fresh");
  const std::string stale = admin_host("stale");
  const std::string never = admin_host("never");
  const std::string off = admin_host("off");
  const std::string in_run = admin_host("running");
  add_host("bare");
  pending(fresh, kNowMs - 3'600'000);
  pending(stale, kNowMs - 25 * 3'600'000LL);
  settings("host", off, R"({"mode":"off"})");
  registries_.claim_for_run(Uuid::v4(), {uuid(in_run)});
  EXPECT_EQ(due(), (std::vector<Uuid>{uuid(stale), uuid(never)}));
}

}  // namespace
}  // namespace qor
