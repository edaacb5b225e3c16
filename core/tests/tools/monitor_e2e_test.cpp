// Monitoring through the JSON API of the qor-api tool: a host on a
// dashboard is probed on a real sshd and its samples arrive as events; the
// dashboard's lowered thresholds raise alerts; a host whose key needs a
// passphrase waits until a terminal to it is open; dashboards keep their
// limits; certificate checks against s_server instances of a test
// authority; and the vault lock stops every monitor.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "support/keyed_sshd.hpp"
#include "support/keys.hpp"
#include "support/process.hpp"
#include "support/tls_servers.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class MonitorE2e : public test::KeyedSshdSuite<ToolTest> {
 protected:
  // A new vault that knows the sshd's host keys and holds `key_path` as the
  // credential names["key"].
  std::optional<ApiSession> start_unlocked(Names& names, const std::string& key_path) {
    std::ofstream(home_ / "known_hosts") << sshd->endpoint().known_hosts_line() << "\n";
    auto api = start();
    if (!api) return std::nullopt;
    const std::vector<Step> setup = {
        {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
        {json({{"cmd", "createCredential"},
               {"input", {{"label", "box key"}, {"secret", {{"kind", "keyFile"}, {"path", key_path}}}}}})
             .dump(),
         reply("credential"), {"credentialsChanged"},
         [](const json& value, Names& names) { names["key"] = value["id"]; }},
    };
    run_steps(*api, setup, names);
    // Activity entries are announced when their write lands: only the reply
    // is checked.
    EXPECT_EQ(api->call(R"({"cmd":"importKnownHosts","path":"~/known_hosts"})").reply.value("kind", ""), "importReport");
    return api;
  }

  std::string host_input(const std::string& credential, const json& links = json::array()) const {
    return json({{"groupId", nullptr},
                 {"name", "box"},
                 {"address", "127.0.0.1"},
                 {"port", sshd->port()},
                 {"overrides", {{"username", sshd->user()}, {"credentialId", credential}}},
                 {"tags", json::array()},
                 {"monitoring", false},
                 {"serviceLinks", links}})
        .dump();
  }

  std::string create_host(ApiSession& api, const std::string& input) {
    Exchange exchange = api.call(R"({"cmd":"createHost","input":)" + input + "}");
    EXPECT_EQ(exchange.reply.value("kind", ""), "host") << exchange.reply.dump();
    return exchange.reply["value"].value("id", "");
  }

  // Asks getMetrics until `done` holds for the events printed on the way.
  bool collect_until(ApiSession& api, std::vector<json>& events, const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(40)) {
    return test::wait_until(
        [&] {
          Exchange exchange = api.call(R"({"cmd":"getMetrics","hostIds":null})");
          events.insert(events.end(), exchange.events.begin(), exchange.events.end());
          return done();
        },
        limit);
  }

  static std::vector<json> of(const std::vector<json>& events, const std::string& name) {
    std::vector<json> out;
    for (const json& event : events) {
      if (event["event"] == name) out.push_back(event["data"]);
    }
    return out;
  }
};

TEST_F(MonitorE2e, ADashboardHostIsProbedAndItsLoweredThresholdsAlert) {
  Names names;
  auto api = start_unlocked(names, test::user_key().private_path.string());
  ASSERT_TRUE(api);
  names["host"] = create_host(*api, host_input(names["key"]));
  // The processor and memory at or above 0 % and a latency of 0 ms or more
  // are warnings, with no critical level: every alert is a warning however
  // busy the machine (the box is this machine) or full its disk.
  const json dashboard = {{"id", "00000000-0000-0000-0000-000000000000"},
                          {"name", "  Servers  "},
                          {"view", 1},
                          {"tiles",
                           {{{"id", "00000000-0000-0000-0000-000000000000"},
                             {"target", {{"kind", "host"}, {"hostId", names["host"]}}},
                             {"x", 40},
                             {"y", 0},
                             {"w", 0},
                             {"h", 20},
                             {"thresholds",
                              {{"cpuWarn", 0.0},
                               {"cpuCrit", nullptr},
                               {"memWarn", 0.0},
                               {"memCrit", nullptr},
                               {"diskCrit", nullptr},
                               {"latencyWarnMs", 0},
                               {"latencyCritMs", nullptr}}}}}}};
  const std::vector<Step> save = {
      {json({{"cmd", "saveDashboard"}, {"dashboard", dashboard}}).dump(), reply("dashboard"), {"dashboardsChanged"},
       [](const json& value, Names& names) {
         names["dashboard"] = value["id"];
         EXPECT_EQ(value["name"], "Servers");
         EXPECT_EQ(value["view"], "table");
         EXPECT_NE(value["tiles"][0]["id"], "00000000-0000-0000-0000-000000000000");
         EXPECT_EQ(value["tiles"][0]["x"], 40);
         EXPECT_EQ(value["tiles"][0]["w"], 1);
         EXPECT_EQ(value["tiles"][0]["h"], 12);
         EXPECT_EQ(value["tiles"][0]["thresholds"]["diskWarn"], 80.0);
         EXPECT_EQ(value["tiles"][0]["thresholds"]["memCrit"], nullptr);
       }},
      {R"({"cmd":"metricsSubscribe","client":"main","hostIds":["@host@"],"foreground":true})", reply("unit")},
  };
  run_steps(*api, save, names);

  // The processor's share comes from two readings: a refresh after the
  // first sample takes the second at once instead of at the next interval.
  std::vector<json> events;
  bool second_reading = false;
  ASSERT_TRUE(collect_until(*api, events, [&] {
    bool sampled = false;
    for (const json& update : of(events, "metricsUpdated")) {
      if (update["sample"]["memTotal"].is_number()) sampled = true;
    }
    if (sampled && !second_reading) {
      second_reading = true;
      Exchange refresh = api->call(R"({"cmd":"metricsRefresh","hostId":")" + names["host"] + R"("})");
      EXPECT_EQ(refresh.reply["kind"], "unit") << refresh.reply.dump();
      events.insert(events.end(), refresh.events.begin(), refresh.events.end());
    }
    std::set<std::string> alerted;
    for (const json& alert : of(events, "metricsAlert")) alerted.insert(alert["metric"].get<std::string>());
    return sampled && alerted.count("cpu") && alerted.count("memory") && alerted.count("latency");
  })) << json(of(events, "metricsAlert")).dump() << api->process().error_text();
  json sample;
  for (const json& update : of(events, "metricsUpdated")) {
    if (update["sample"]["memTotal"].is_number()) sample = update["sample"];
  }
  EXPECT_EQ(sample["hostId"], names["host"]);
  EXPECT_EQ(sample["status"], "up");
  EXPECT_EQ(sample["os"], "Linux");
  EXPECT_EQ(sample["probeError"], nullptr);
  EXPECT_GT(sample["memTotal"].get<std::uint64_t>(), 0u);
  EXPECT_FALSE(sample["disks"].empty());
  const std::vector<json> alerts = of(events, "metricsAlert");
  std::set<std::string> metrics;
  for (const json& alert : alerts) {
    metrics.insert(alert["metric"].get<std::string>());
    EXPECT_EQ(alert["hostName"], "box");
    EXPECT_EQ(alert["level"], "warning") << alert.dump();
    EXPECT_EQ(alert["notify"], false);  // only critical alerts and recoveries notify
  }
  EXPECT_TRUE(metrics.count("cpu")) << json(alerts).dump();
  EXPECT_TRUE(metrics.count("memory")) << json(alerts).dump();
  EXPECT_TRUE(metrics.count("latency")) << json(alerts).dump();

  Exchange metrics_reply = api->call(R"({"cmd":"getMetrics","hostIds":[")" + names["host"] + R"("]})");
  ASSERT_EQ(metrics_reply.reply["kind"], "metrics");
  EXPECT_EQ(metrics_reply.reply["value"][0]["intervalSecs"], 10);
  EXPECT_FALSE(metrics_reply.reply["value"][0]["history"].empty());

  // The lock stops every monitor: a refresh finds none, metrics are locked.
  // The sample the refresh asks for may be printed before its reply.
  Exchange refreshed = api->call(R"({"cmd":"metricsRefresh","hostId":")" + names["host"] + R"("})");
  EXPECT_EQ(refreshed.reply["kind"], "unit") << refreshed.reply.dump();
  for (const std::string& name : refreshed.event_names()) {
    EXPECT_TRUE(name == "metricsUpdated" || name == "metricsAlert") << name;
  }
  Exchange locking = api->call(R"({"cmd":"vaultLock"})");
  EXPECT_EQ(locking.reply["kind"], "vaultStatus");
  // The probe the refresh started may still report while the lock is on its
  // way; nothing but the lock's own event may follow it.
  std::vector<std::string> seen = locking.event_names();
  const auto lock_at = std::find(seen.begin(), seen.end(), "vaultChanged");
  ASSERT_NE(lock_at, seen.end()) << json(seen).dump();
  EXPECT_EQ(std::next(lock_at), seen.end()) << json(seen).dump();
  seen.erase(lock_at);
  for (const std::string& name : seen) EXPECT_TRUE(name == "metricsUpdated" || name == "metricsAlert") << name;
  const std::vector<Step> lock = {
      {R"({"cmd":"metricsRefresh","hostId":"@host@"})", error("notFound", "not found: that host is not being monitored")},
      {R"({"cmd":"getMetrics","hostIds":null})", locked()},
      {R"({"cmd":"listDashboards"})", locked()},
  };
  run_steps(*api, lock, names);
}

TEST_F(MonitorE2e, DashboardsKeepTheirLimits) {
  Names names;
  auto api = start_unlocked(names, test::user_key().private_path.string());
  ASSERT_TRUE(api);
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\u00e9";
  auto board = [](const std::string& name, std::size_t tiles) {
    json list = json::array();
    for (std::size_t i = 0; i < tiles; ++i) {
      list.push_back({{"id", "00000000-0000-0000-0000-000000000000"},
                      {"target", {"group", "00000000-0000-0000-0000-000000000001"}},
                      {"x", 0},
                      {"y", i},
                      {"w", 3},
                      {"h", 3},
                      {"thresholds", json::object()}});
    }
    return json({{"cmd", "saveDashboard"},
                 {"dashboard", {{"id", "00000000-0000-0000-0000-000000000000"}, {"name", name}, {"view", "tiles"}, {"tiles", list}}}})
        .dump();
  };
  const std::vector<Step> steps = {
      {board("   ", 0), error("invalidInput", "enter a dashboard name (up to 100 characters)")},
      {board(hundred + "\u00e9", 0), error("invalidInput", "enter a dashboard name (up to 100 characters)")},
      {board("big", 1001), error("invalidInput", "too many tiles")},
      {board(hundred, 1000), reply("dashboard"), {"dashboardsChanged"},
       [](const json& value, Names& names) {
         names["first"] = value["id"];
         EXPECT_EQ(value["tiles"].size(), 1000u);
       }},
      {board("second", 0), reply("dashboard"), {"dashboardsChanged"},
       [](const json& value, Names& names) { names["second"] = value["id"]; }},
      {R"({"cmd":"listDashboards"})", reply("dashboards"), {},
       [](const json& value, Names& names) {
         ASSERT_EQ(value.size(), 2u);
         EXPECT_EQ(value[0]["id"], names["first"]);
         EXPECT_EQ(value[1]["id"], names["second"]);
       }},
      {R"({"cmd":"deleteDashboard","id":"@first@"})", reply("unit"), {"dashboardsChanged"}},
      {R"({"cmd":"deleteDashboard","id":"@first@"})", error("notFound", "not found: dashboard")},
      {R"({"cmd":"listDashboards"})", reply("dashboards"), {},
       [](const json& value, Names& names) {
         ASSERT_EQ(value.size(), 1u);
         EXPECT_EQ(value[0]["id"], names["second"]);
       }},
  };
  run_steps(*api, steps, names);
}

TEST_F(MonitorE2e, AHostWhoseKeyNeedsAPassphraseWaitsForATerminal) {
  auto key = test::make_key(test::KeyOptions{.type = "ed25519", .bits = 0, .comment = "qor-test", .passphrase = "open sesame"});
  ASSERT_TRUE(key) << key.error();
  ASSERT_TRUE(sshd->set_authorized_keys({test::user_key().public_text, key->public_text}));
  Names names;
  auto api = start_unlocked(names, key->private_path.string());
  ASSERT_TRUE(api);
  json input = json::parse(host_input(names["key"]));
  input["monitoring"] = true;
  names["host"] = create_host(*api, input.dump());
  // A watching window: the waiting monitor looks at the pool every 10 s.
  EXPECT_EQ(api->call(R"({"cmd":"metricsSubscribe","client":"main","hostIds":[")" + names["host"] +
                      R"("],"foreground":true})")
                .reply["kind"],
            "unit");
  std::vector<json> events;
  auto waiting_text = "metrics start when a terminal to this host is open (it needs a password, passphrase or second factor)";
  ASSERT_TRUE(collect_until(*api, events, [&] {
    for (const json& update : of(events, "metricsUpdated")) {
      if (update["sample"]["probeError"] == waiting_text) return true;
    }
    return false;
  })) << json(events).dump();
  // No question was asked of the user for the monitor.
  EXPECT_TRUE(of(events, "prompt").empty());

  // A terminal asks for the passphrase; once it is connected, the monitor
  // uses its connection.
  ApiProcess& tool = api->process();
  tool.send(R"({"id":"open","command":{"cmd":"openSession","target":{"kind":"host","hostId":")" + names["host"] +
            R"("},"cols":80,"rows":24}})");
  bool answered = false;
  std::vector<json> samples;
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto line = tool.next_line(std::chrono::seconds(2));
        if (!line) return false;
        const json parsed = json::parse(*line);
        if (parsed.contains("event") && parsed["event"] == "prompt" && !answered) {
          answered = true;
          tool.send(R"({"id":"answer","command":{"cmd":"respondPrompt","id":)" + parsed["data"]["id"].dump() +
                    R"(,"response":{"kind":"secret","value":"open sesame"}}})");
        }
        if (parsed.contains("event") && parsed["event"] == "metricsUpdated") {
          const json& sample = parsed["data"]["sample"];
          if (sample["probeError"].is_null() && sample["memTotal"].is_number()) return true;
        }
        return false;
      },
      std::chrono::seconds(60)))
      << tool.error_text();
  EXPECT_TRUE(answered);
}

TEST_F(MonitorE2e, CertificatesGetTheirVerdicts) {
  auto ca = test::TestCa::create();
  ASSERT_TRUE(ca) << ca.error();
  ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
  ::setenv("SSL_CERT_DIR", ca->ca_file().parent_path().c_str(), 1);
  std::vector<test::ListeningServer> servers;
  json links = json::array();
  for (auto kind : {test::TestCertificate::Valid, test::TestCertificate::Expired, test::TestCertificate::NotYetValid,
                    test::TestCertificate::WrongName, test::TestCertificate::IpAddress,
                    test::TestCertificate::SelfSigned}) {
    auto server = ca->serve(kind);
    ASSERT_TRUE(server) << server.error();
    const std::string host = kind == test::TestCertificate::IpAddress ? "127.0.0.1" : "localhost";
    links.push_back({{"label", test::certificate_name(kind)},
                     {"url", "https://" + host + ":" + std::to_string(server->port) + "/"}});
    servers.push_back(std::move(*server));
  }
  auto silent = test::SilentPort::open();
  ASSERT_TRUE(silent);
  links.push_back({{"label", "silent"}, {"url", "https://127.0.0.1:" + std::to_string(silent->port())}});
  links.push_back({{"label", "plain"}, {"url", "http://127.0.0.1/"}});

  Names names;
  auto api = start_unlocked(names, test::user_key().private_path.string());
  ASSERT_TRUE(api);
  names["host"] = create_host(*api, host_input(names["key"], links));
  const std::map<std::string, std::pair<json, json>> verdicts = {
      {"valid", {nullptr, true}},
      {"expired", {"expired", false}},
      {"future", {"not valid yet", false}},
      {"wrongname", {"not valid for this host name", false}},
      {"ip", {nullptr, true}},
      {"selfsigned", {"not issued by an authority this computer trusts", false}},
  };
  const std::vector<Step> steps = {
      {R"({"cmd":"checkCertificates","hostId":"@host@"})", reply("health"), {"healthUpdated"},
       [&](const json& value, Names& names) {
         ASSERT_EQ(value.size(), 1u);
         EXPECT_EQ(value[0]["hostId"], names["host"]);
         const json& certificates = value[0]["certificates"];
         ASSERT_EQ(certificates.size(), 7u) << certificates.dump();  // the http link gets none
         for (const json& status : certificates) {
           const std::string label = status["label"];
           if (label == "silent") {
             EXPECT_EQ(status["error"], "timed out");
             EXPECT_EQ(status["daysLeft"], nullptr);
             continue;
           }
           const auto& [trust_error, trusted] = verdicts.at(label);
           EXPECT_EQ(status["trustError"], trust_error) << label;
           EXPECT_EQ(status["trusted"], trusted) << label;
           EXPECT_EQ(status["error"], nullptr) << label;
           ASSERT_TRUE(status["daysLeft"].is_number()) << label;
           const int days = status["daysLeft"];
           if (label == "expired") {
             EXPECT_LT(days, 0);
           } else if (label == "future") {
             EXPECT_GT(days, 365);
           } else if (label == "valid") {
             EXPECT_TRUE(days == 19 || days == 20) << days;
           }
         }
       }},
      {R"({"cmd":"getHealth","hostIds":["@host@"]})", reply("health"), {},
       [](const json& value, Names&) { EXPECT_EQ(value[0]["certificates"].size(), 7u); }},
      {R"({"cmd":"checkCertificates","hostId":"00000000-0000-0000-0000-0000000000aa"})",
       error("notFound", "not found: host")},
      {R"({"cmd":"vaultLock"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"checkCertificates","hostId":null})", locked()},
      {R"({"cmd":"getHealth","hostIds":null})", locked()},
  };
  run_steps(*api, steps, names);
}

}  // namespace
}  // namespace qor::api_e2e
