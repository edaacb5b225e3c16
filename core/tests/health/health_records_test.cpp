// The monitoring records' JSON forms, the health state's entries and
// events, and the health-based checks with their messages.

#include <gtest/gtest.h>

#include "qor/events/events.hpp"
#include "qor/health/health_state.hpp"
#include "qor/json/value.hpp"
#include "qor/metrics/dashboard.hpp"
#include "qor/metrics/metrics_requests.hpp"

namespace qor {
namespace {

TEST(MonitoringRecords, ThresholdsDefaultsAndNulls) {
  auto all = json::from_text<Thresholds>("{}");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, Thresholds{});
  EXPECT_EQ(json::to_json(*all),
            R"({"cpuWarn":80.0,"cpuCrit":95.0,"memWarn":85.0,"memCrit":95.0,"diskWarn":80.0,"diskCrit":90.0,)"
            R"("latencyWarnMs":250,"latencyCritMs":1000,"notify":true,"failedServicesWarn":1,)"
            R"("failedServicesCrit":null,"certWarnDays":21,"certCritDays":7,"rebootWarn":true,"securityUpdatesWarn":1})");
  auto off = json::from_text<Thresholds>(R"({"cpuWarn":null})");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->cpu_warn);
  EXPECT_EQ(off->cpu_crit, 95.0F);
  EXPECT_EQ(json::from_text<Thresholds>("[]").value(), Thresholds{});
  EXPECT_FALSE(json::from_text<Thresholds>("[null]")->cpu_warn);
  for (const char* bad : {R"({"notify":null})", R"({"latencyWarnMs":250.5})", R"({"latencyWarnMs":-1})"}) {
    EXPECT_FALSE(json::from_text<Thresholds>(bad)) << bad;
  }
  EXPECT_EQ(json::from_text<Thresholds>(R"({"cpuWarn":150,"cpuCrit":80})")->cpu_warn, 150.0F);
}

TEST(MonitoringRecords, DashboardsReadTheirForms) {
  const std::string tile_array =
      R"([["00000000-0000-0000-0000-000000000000",["group","00000000-0000-0000-0000-000000000001"],0,0,3,3,{}]])";
  auto board = json::from_text<Dashboard>(R"({"id":"00000000-0000-0000-0000-000000000000","name":"n","view":"table","tiles":)" +
                                          tile_array + "}");
  ASSERT_TRUE(board) << board.error().message();
  EXPECT_EQ(board->view, DashboardView::Table);
  EXPECT_TRUE(std::holds_alternative<TileGroup>(board->tiles[0].target.value));
  for (const char* bad : {R"({"id":"00000000-0000-0000-0000-000000000000","name":"n","view":"Table","tiles":[]})",
                          R"({"id":"00000000-0000-0000-0000-000000000000","name":"n","view":1,"tiles":[]})",
                          R"({"id":"00000000-0000-0000-0000-000000000000","name":"n","view":"tiles"})"}) {
    EXPECT_FALSE(json::from_text<Dashboard>(bad)) << bad;
  }
  // A request may give the view and the target kind by number.
  auto value = json::parse_request(R"({"id":"00000000-0000-0000-0000-000000000000","name":"n","view":1,"tiles":[)"
                           R"({"id":"00000000-0000-0000-0000-000000000000","target":{"kind":0,"hostId":)"
                           R"("00000000-0000-0000-0000-000000000002"},"x":0,"y":0,"w":1,"h":1,"thresholds":{}}]})");
  ASSERT_TRUE(value);
  auto request = json::from_request<Dashboard>(*value);
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->view, DashboardView::Table);
  EXPECT_TRUE(std::holds_alternative<TileHost>(request->tiles[0].target.value));
  EXPECT_FALSE(json::from_request<DashboardView>(*json::parse_request("2")));
}

TEST(MonitoringRecords, SampleWritesEveryKey) {
  MetricsSample down;
  down.status = SampleStatus::Down;
  down.probe_error = "x";
  down.cpu_percent = std::numeric_limits<float>::quiet_NaN();
  down.load = std::vector<float>{1.0F, std::numeric_limits<float>::infinity(), 2.0F};
  EXPECT_EQ(json::to_json(down),
            R"({"hostId":"00000000-0000-0000-0000-000000000000","atMs":0,"status":"down","latencyMs":null,"os":null,)"
            R"("uptimeSecs":null,"cpuPercent":null,"load":[1.0,null,2.0],"memTotal":null,"memUsed":null,)"
            R"("swapTotal":null,"swapUsed":null,"disks":[],"netRxBps":null,"netTxBps":null,"probeError":"x",)"
            R"("failedServices":null,"osVersion":null})");
  MetricsSample mem;
  mem.mem_used = 3221225472;
  mem.mem_total = 4294967296;
  EXPECT_EQ(HistoryPoint::of(mem).mem_percent, 75.0F);
  mem.mem_total = 0;
  EXPECT_FALSE(HistoryPoint::of(mem).mem_percent);
}

TEST(HealthState, EntriesAndEvents) {
  std::vector<HostHealth> published;
  HealthState health([&](Event event) {
    if (const auto* updated = event.data<HealthUpdated>()) published.push_back(updated->health);
  });
  const Uuid a = Uuid::v4();
  const Uuid b = Uuid::v4();
  UpdatesSummary updates;
  updates.total = 3;
  health.set_updates(a, updates);
  health.set_updates(a, updates);  // unchanged: no event
  EXPECT_EQ(published.size(), 1U);
  health.set_certificates(b, {CertificateStatus::failed("s", "https://s", "timed out", 1)});
  EXPECT_EQ(health.get_health(std::vector<Uuid>{b, Uuid::v4(), a}).size(), 2U);
  health.set_certificates(b, {});  // empty: the entry goes, announced empty
  ASSERT_EQ(published.size(), 3U);
  EXPECT_TRUE(published.back().certificates.empty());
  EXPECT_FALSE(health.host_health(b));

  // Saved results merge once, never over live ones.
  health.set_certificates(a, {CertificateStatus::failed("live", "https://l", "timed out", 2)});
  std::map<Uuid, std::vector<CertificateStatus>> saved;
  saved[a] = {CertificateStatus::failed("saved", "https://s", "timed out", 1)};
  saved[b] = {CertificateStatus::failed("saved", "https://s", "timed out", 1)};
  health.load_certificates(saved);
  EXPECT_EQ(health.host_health(a)->certificates[0].label, "live");
  EXPECT_EQ(health.host_health(b)->certificates[0].label, "saved");
  health.set_certificates(b, {});
  health.load_certificates(saved);  // the flag is set: nothing
  EXPECT_FALSE(health.host_health(b));
  // A lock drops the results without events; the next unlock merges again.
  const auto before = published.size();
  health.drop_certificates_on_lock();
  EXPECT_EQ(published.size(), before);
  EXPECT_TRUE(health.host_health(a)->certificates.empty());
  EXPECT_TRUE(health.host_health(a)->updates);
  EXPECT_FALSE(health.certificates_loaded());
  EXPECT_EQ(json::to_json(HostHealth{b, std::nullopt, {}}),
            R"({"hostId":")" + b.to_string() + R"(","updates":null,"certificates":[]})");
}

TEST(HealthChecks, Messages) {
  const Thresholds d;
  FailedServices five{"systemd", 5, {"a", "b", "c", "d", "e"}, std::nullopt};
  auto checks = health_alert_kinds("web", five, std::nullopt, d);
  ASSERT_EQ(checks.size(), 1U);
  EXPECT_EQ(checks[0], (LevelCheck{"services", AlertLevel::Warning, "web: 5 failed services (a, b, c, \u2026)"}));
  EXPECT_EQ(health_alert_kinds("web", FailedServices{"systemd", 1, {"a"}, std::nullopt}, std::nullopt, d)[0].message,
            "web: 1 failed service (a)");
  EXPECT_TRUE(health_alert_kinds("web", FailedServices{"windows", 2, {}, "no access"}, std::nullopt, d).empty());

  auto cert = [](std::string label, std::int32_t days) {
    CertificateStatus s;
    s.label = std::move(label);
    s.days_left = days;
    return s;
  };
  struct Case {
    std::int32_t days;
    AlertLevel level;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{5, AlertLevel::Critical, "web: the certificate for api expires in 5 days"},
                                         {-3, AlertLevel::Critical, "web: the certificate for api expired 3 days ago"},
                                         {-1, AlertLevel::Critical, "web: the certificate for api expired yesterday"},
                                         {0, AlertLevel::Critical, "web: the certificate for api expires today"},
                                         {1, AlertLevel::Critical, "web: the certificate for api expires tomorrow"},
                                         {21, AlertLevel::Warning, "web: the certificate for api expires in 21 days"},
                                         {22, AlertLevel::Ok, "web: the certificate for api expires in 22 days"}}) {
    HostHealth health{Uuid::v4(), std::nullopt, {cert("site", 30), cert("api", c.days)}};
    EXPECT_EQ(health_alert_kinds("web", std::nullopt, health, d),
              (std::vector<LevelCheck>{{"certificate", c.level, c.text}}));
  }
  UpdatesSummary updates;
  updates.reboot_required = true;
  HostHealth pending{Uuid::v4(), updates, {}};
  EXPECT_EQ(health_alert_kinds("web", std::nullopt, pending, d),
            (std::vector<LevelCheck>{{"reboot", AlertLevel::Warning, "web needs a reboot"}}));
  Thresholds quiet;
  quiet.reboot_warn = false;
  pending.updates->security = 2;
  EXPECT_EQ(health_alert_kinds("web", std::nullopt, pending, quiet),
            (std::vector<LevelCheck>{{"reboot", AlertLevel::Ok, "web needs a reboot"},
                                     {"updates", AlertLevel::Warning, "web: 2 security updates pending"}}));
}

}  // namespace
}  // namespace qor
