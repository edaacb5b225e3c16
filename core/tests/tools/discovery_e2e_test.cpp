// Discovery and host import through the qor-api tool: the planner's texts,
// a loopback scan of real servers with each key status, a cancel mid-scan,
// adding hosts into a new group with their keys trusted, and imports of a
// CSV file, PuTTY's session files and a registry export with their
// previews.

#include <gtest/gtest.h>

#include <fstream>

#include "support/dropbear_host.hpp"
#include "support/process.hpp"
#include "support/sshd_host.hpp"
#include "support/tcp_relay.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {
namespace {

using nlohmann::json;

class DiscoveryE2e : public ToolTest {};

std::string pattern(const std::string& host, std::uint16_t port) {
  return "[" + host + "]:" + std::to_string(port);
}

const json& result_at(const json& results, const std::string& address, std::uint16_t port) {
  for (const json& result : results) {
    if (result["address"] == address && result["port"] == port) return result;
  }
  static const json none;
  ADD_FAILURE() << "no result for " << address << ":" << port << " in " << results.dump();
  return none;
}

TEST_F(DiscoveryE2e, ScansAddsAndCancels) {
  auto a = test::SshdHost::start();
  ASSERT_TRUE(a) << a.error();
  auto b = test::SshdHost::start({.listen_address = "127.0.0.3"});
  ASSERT_TRUE(b) << b.error();
  // The same server as A seen through another address.
  auto alias = test::TcpRelay::start(a->host(), a->port(), "127.0.0.4");
  ASSERT_TRUE(alias) << alias.error();
  auto silent = test::TcpRelay::start(a->host(), a->port());
  ASSERT_TRUE(silent) << silent.error();
  silent->stall(true);
  std::optional<test::DropbearHost> dropbear;
  if (!test::DropbearHost::unavailable_reason()) {
    auto started = test::DropbearHost::start({.listen_address = "127.0.0.2"});
    ASSERT_TRUE(started) << started.error();
    dropbear.emplace(std::move(*started));
  }

  // A's key is trusted for A, and on record for B's address: B's own key
  // then differs from it.
  const std::string a_key = a->host_keys().front();
  ASSERT_TRUE(test::write_file(home_ / ".ssh" / "known_hosts",
                               pattern("127.0.0.1", a->port()) + " " + a_key + "\n" + pattern("127.0.0.3", b->port()) +
                                   " " + a_key + "\n"));

  std::vector<std::uint16_t> ports{a->port(), b->port(), alias->port(), silent->port()};
  if (dropbear) ports.push_back(dropbear->port());
  std::string port_text;
  for (const std::uint16_t port : ports) port_text += std::to_string(port) + " ";

  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  const std::string scan_id = "5a0c2c3e-3c55-4a4e-9b7a-0d5f5e0f4b11";
  const std::vector<Step> steps = {
      {R"({"cmd":"checkDiscoveryTargets","targets":"127.0.0.1","ports":""})", locked()},
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"importKnownHosts"})", reply("importReport"), {"knownHostsChanged", "activityAdded"}},
      {R"({"cmd":"checkDiscoveryTargets","targets":"127.0.0.1-4, 8.8.8.8","ports":"22 2222-2224"})",
       reply("discoveryPlan"), {},
       [](const json& value, Names&) {
         EXPECT_EQ(value, json({{"addressCount", 5},
                                {"ports", {22, 2222, 2223, 2224}},
                                {"probeCount", 20},
                                {"publicCount", 1},
                                {"publicExamples", {"8.8.8.8"}}}));
       }},
      {R"({"cmd":"checkDiscoveryTargets","targets":"db.lan","ports":""})",
       error("invalidInput", "\"db.lan\" is not an IP address, range or block.")},
      {R"({"cmd":"checkDiscoveryTargets","targets":"10.0.0.0/16","ports":"22,2222"})",
       error("invalidInput",
             "10.0.0.0/16 has 65534 addresses; with these ports a scan covers at most 2048. Use a smaller range.")},
      {R"({"cmd":"discoverHosts","request":{"scanId":")" + scan_id +
           R"(","targets":"8.8.8.8","ports":"22","allowPublic":false}})",
       error("invalidInput",
             "The targets include 1 public address outside private ranges (8.8.8.8). Confirm to scan them.")},
      {R"({"cmd":"addDiscoveredHosts","input":{"scanId":")" + scan_id +
           R"(","hosts":[],"group":{"kind":"none"},"naming":"address"}})",
       error("invalidInput", "These scan results are no longer available. Scan again.")},
  };
  run_steps(*api, steps, names);

  // The scan: its progress events, then its reply.
  const Exchange scanned = api->call(json({{"cmd", "discoverHosts"},
                                           {"request",
                                            {{"scanId", scan_id},
                                             {"targets", "127.0.0.1-4"},
                                             {"ports", port_text},
                                             {"allowPublic", false}}}})
                                         .dump());
  ASSERT_EQ(scanned.reply["kind"], "discovery") << scanned.reply.dump();
  const json& scan = scanned.reply["value"];
  EXPECT_EQ(scan["scanId"], scan_id);
  EXPECT_FALSE(scan["cancelled"]);
  EXPECT_EQ(scan["probed"], 4 * ports.size());
  const auto names_seen = scanned.event_names();
  ASSERT_FALSE(names_seen.empty());
  EXPECT_EQ(std::count(names_seen.begin(), names_seen.end(), "activityAdded"), 1);
  std::size_t found = 0;
  json last_progress;
  for (const json& event : scanned.events) {
    if (event["event"] != "discoveryProgress") continue;
    found += event["data"]["found"].size();
    last_progress = event["data"];
  }
  EXPECT_EQ(found, scan["results"].size());
  EXPECT_EQ(last_progress["probed"], scan["probed"]);
  EXPECT_EQ(last_progress["total"], 4 * ports.size());

  const json& results = scan["results"];
  const json& trusted = result_at(results, "127.0.0.1", a->port());
  EXPECT_EQ(trusted["keyStatus"], "trusted");
  EXPECT_TRUE(trusted["banner"].get<std::string>().starts_with("SSH-2.0-OpenSSH")) << trusted.dump();
  EXPECT_EQ(trusted["keyType"], "ssh-ed25519");
  const json& changed = result_at(results, "127.0.0.3", b->port());
  EXPECT_EQ(changed["keyStatus"], "changed");
  const json& elsewhere = result_at(results, "127.0.0.4", alias->port());
  EXPECT_EQ(elsewhere["keyStatus"], "knownElsewhere");
  // A's key is on record under both patterns the known_hosts file gave it.
  EXPECT_EQ(elsewhere["knownAs"], json({pattern("127.0.0.1", a->port()), pattern("127.0.0.3", b->port())}));
  EXPECT_EQ(elsewhere["fingerprint"], trusted["fingerprint"]);
  const json& quiet = result_at(results, "127.0.0.1", silent->port());
  EXPECT_EQ(quiet["keyStatus"], "none");
  EXPECT_EQ(quiet["banner"], nullptr);
  EXPECT_EQ(quiet["error"], "Not an SSH server");
  if (dropbear) {
    const json& fresh = result_at(results, "127.0.0.2", dropbear->port());
    EXPECT_EQ(fresh["keyStatus"], "new");
    EXPECT_TRUE(fresh["banner"].get<std::string>().starts_with("SSH-2.0-dropbear")) << fresh.dump();
  }

  // Adding into a new group, trusting the keys that can be trusted.
  json chosen = json::array({
      {{"address", "127.0.0.3"}, {"port", b->port()}, {"trustKey", true}},
      {{"address", " [127.0.0.4] "}, {"port", alias->port()}, {"trustKey", true}},
      {{"address", "127.0.0.1"}, {"port", silent->port()}, {"trustKey", true}},
      {{"address", "127.0.0.9"}, {"port", 22}, {"trustKey", false}},
  });
  if (dropbear) chosen.push_back({{"address", "127.0.0.2"}, {"port", dropbear->port()}, {"trustKey", true}});
  const json add = {{"cmd", "addDiscoveredHosts"},
                    {"input",
                     {{"scanId", scan_id},
                      {"hosts", chosen},
                      {"group", {{"kind", "new"}, {"name", " Lab "}}},
                      {"naming", "address"},
                      {"username", " admin "}}}};
  const Exchange added = api->call(add.dump());
  ASSERT_EQ(added.reply["kind"], "discoveryAdded") << added.reply.dump();
  EXPECT_EQ(added.event_names(), (std::vector<std::string>{"treeChanged", "knownHostsChanged", "activityAdded"}));
  const json& made = added.reply["value"];
  EXPECT_EQ(made["keysTrusted"], dropbear ? 2 : 1);
  EXPECT_EQ(made["hosts"].size(), dropbear ? 3u : 2u);
  EXPECT_EQ(made["skipped"],
            json({"[127.0.0.1]:" + std::to_string(silent->port()) + ": not an SSH server",
                  "127.0.0.9: not found by this scan",
                  pattern("127.0.0.3", b->port()) +
                      ": the host key differs from the one on record, so it was not trusted; the first connection "
                      "will ask"}));
  for (const json& host : made["hosts"]) {
    EXPECT_EQ(host["groupId"], made["groupId"]);
    EXPECT_EQ(host["overrides"]["username"], nullptr);  // inherited from the group
  }
  const Exchange tree = api->call(R"({"cmd":"listTree"})");
  const json& lab = find_by(tree.reply["value"]["groups"], "name", "Lab");
  EXPECT_EQ(lab["defaults"]["username"], "admin");
  const Exchange known = api->call(R"({"cmd":"listKnownHosts"})");
  const json& alias_key = find_by(known.reply["value"], "hostPattern", pattern("127.0.0.4", alias->port()));
  EXPECT_EQ(alias_key["source"], "discovery");

  // The same results once more: every one is saved by now.
  const Exchange again = api->call(add.dump());
  EXPECT_EQ(again.reply["code"], "invalidInput");
  EXPECT_TRUE(again.reply["message"].get<std::string>().starts_with("None of the chosen results can be added ("))
      << again.reply.dump();

  // A scan of 32 silent addresses, stopped once it has begun.
  const std::string cancel_id = "6b0c2c3e-3c55-4a4e-9b7a-0d5f5e0f4b12";
  ApiProcess& tool = api->process();
  tool.send(json({{"id", "scan"},
                  {"command",
                   {{"cmd", "discoverHosts"},
                    {"request",
                     {{"scanId", cancel_id},
                      {"targets", "127.0.0.1-32"},
                      {"ports", std::to_string(silent->port())},
                      {"allowPublic", false}}}}}})
                .dump());
  // While it runs, a second scan is refused and a cancel naming another
  // scan is answered without stopping it; then its own cancel stops it.
  bool sent_others = false;
  bool second_replied = false;
  bool wrong_replied = false;
  bool sent_cancel = false;
  json cancelled_scan;
  bool cancel_replied = false;
  while (cancelled_scan.is_null() || !cancel_replied) {
    auto line = tool.next_line();
    ASSERT_TRUE(line) << tool.error_text();
    const json parsed = json::parse(*line);
    if (parsed.value("event", "") == "discoveryProgress" && !sent_others) {
      tool.send(json({{"id", "second"},
                      {"command",
                       {{"cmd", "discoverHosts"},
                        {"request",
                         {{"scanId", "7c0c2c3e-3c55-4a4e-9b7a-0d5f5e0f4b13"},
                          {"targets", "127.0.0.1"},
                          {"ports", "22"},
                          {"allowPublic", false}}}}}})
                    .dump());
      tool.send(json({{"id", "wrong"},
                      {"command", {{"cmd", "cancelDiscovery"}, {"scanId", "8d0c2c3e-3c55-4a4e-9b7a-0d5f5e0f4b14"}}}})
                    .dump());
      sent_others = true;
    }
    if (parsed.value("id", json()) == "second") {
      EXPECT_EQ(parsed["reply"], json({{"code", "invalidInput"},
                                       {"message", "A scan is already running. Wait for it to finish or stop it."}}))
          << parsed.dump();
      second_replied = true;
    }
    if (parsed.value("id", json()) == "wrong") {
      EXPECT_EQ(parsed["reply"]["kind"], "unit") << parsed.dump();
      wrong_replied = true;
    }
    if (second_replied && wrong_replied && !sent_cancel) {
      tool.send(json({{"id", "cancel"}, {"command", {{"cmd", "cancelDiscovery"}, {"scanId", cancel_id}}}}).dump());
      sent_cancel = true;
    }
    if (parsed.value("id", json()) == "scan") {
      EXPECT_TRUE(sent_cancel) << "the scan ended before its own cancel was sent";
      cancelled_scan = parsed["reply"];
    }
    if (parsed.value("id", json()) == "cancel") {
      EXPECT_EQ(parsed["reply"]["kind"], "unit");
      cancel_replied = true;
    }
  }
  ASSERT_EQ(cancelled_scan["kind"], "discovery") << cancelled_scan.dump();
  EXPECT_TRUE(cancelled_scan["value"]["cancelled"]);
  EXPECT_LT(cancelled_scan["value"]["probed"], 32);
  const Exchange activity = api->call(R"({"cmd":"listActivity","query":{}})");
  const std::string dump = activity.reply.dump();
  EXPECT_NE(dump.find("Stopped a scan of 127.0.0.1-32 (port " + std::to_string(silent->port()) + ") after "),
            std::string::npos)
      << dump;
  api->finish();
}

// The Registry Editor's export: UTF-16 little-endian with a byte-order mark.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST_F(DiscoveryE2e, ImportsFromCsvPuttyFilesAndRegistryExports) {
  const std::string csv =
      "Name;Host Name;Port;User;Group;Jump Host;Comment\r\n"
      "bastion;10.0.0.1;22;jump;Lab/Edge;;\r\n"
      "db;deploy@10.0.0.2:2222;;;Lab;bastion;x\r\n"
      "dup;10.0.0.1;22;jump;;;\r\n"
      "broken;a b;0;;;;\r\n";
  ASSERT_TRUE(test::write_file(home_ / "hosts.csv", csv));
  std::filesystem::create_directories(home_ / ".putty" / "sessions");
  ASSERT_TRUE(test::write_file(home_ / ".putty" / "sessions" / "Default%20Settings", "Protocol=ssh\n"));
  ASSERT_TRUE(test::write_file(home_ / ".putty" / "sessions" / "web%20one",
                               "HostName=admin@10.0.1.5\nPortNumber=2200\nProtocol=ssh\nProxyMethod=6\n"
                               "ProxyHost=gate\nProxyPort=22\n"));
  ASSERT_TRUE(test::write_file(
      home_ / "sessions.reg",
      utf16le("Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\telnet%20box]\r\n"
              "\"HostName\"=\"10.0.2.1\"\r\n\"Protocol\"=\"telnet\"\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\files]\r\n"
              "\"HostName\"=\"10.0.2.2\"\r\n\"PortNumber\"=dword:00000016\r\n"
              "\"PublicKeyFile\"=\"C:\\\\Users\\\\me\\\\files.ppk\"\r\n")));

  auto api = start();
  ASSERT_TRUE(api);
  Names names;
  const std::string template_path = (home_ / "template.csv").string();
  const std::vector<Step> steps = {
      {R"({"cmd":"saveHostImportTemplate","path":")" + template_path + R"("})", reply("unit")},
      {R"({"cmd":"previewHostImport","source":{"kind":"csv","path":"~/hosts.csv"}})", locked()},
      {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
      {R"({"cmd":"previewHostImport","source":{"kind":2,"path":"~/hosts.csv"}})", reply("hostImportPreview"), {},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["sourceLabel"], "hosts.csv");
         EXPECT_EQ(value["unknownColumns"], json({"Comment"}));
         ASSERT_EQ(value["rows"].size(), 4u);
         const json& db = value["rows"][1];
         EXPECT_EQ(db["address"], "10.0.0.2");
         EXPECT_EQ(db["port"], 2222);
         EXPECT_EQ(db["username"], "deploy");
         EXPECT_EQ(db["line"], 3);
         EXPECT_EQ(value["rows"][0]["newGroups"], json({"Lab", "Lab/Edge"}));
         EXPECT_EQ(value["rows"][2]["warnings"], json({"Same address, port and username as line 2 (bastion)"}));
         EXPECT_EQ(value["rows"][3]["selected"], false);
         names["digest"] = value["digest"];
       }},
      {R"({"cmd":"importHosts","input":{"source":{"kind":"csv","path":"~/hosts.csv"},"digest":"0000000000000000","rows":[0]}})",
       error("invalidInput", "the source changed since the preview; preview it again")},
      {R"({"cmd":"importHosts","input":{"source":{"kind":"csv","path":"~/hosts.csv"},"digest":"@digest@","rows":[1,0]}})",
       reply("importReport"), {"treeChanged", "activityAdded"},
       [](const json& value, Names&) {
         EXPECT_EQ(value, json({{"groupsCreated", 2},
                                {"hostsCreated", 2},
                                {"credentialsCreated", 0},
                                {"knownHostsAdded", 0},
                                {"skipped", {"broken: Address a b is not a host name or IP address; Port 0 is not a "
                                             "number from 1 to 65535"}}}));
       }},
      // A second preview sees the hosts just made.
      {R"({"cmd":"previewHostImport","source":{"kind":"csv","path":"~/hosts.csv"}})", reply("hostImportPreview"), {},
       [](const json& value, Names&) {
         EXPECT_EQ(value["rows"][0]["duplicateOf"], "bastion");
         EXPECT_EQ(value["rows"][2]["duplicateOf"], "bastion");
         EXPECT_EQ(value["rows"][0]["newGroups"], json::array());
       }},
      {R"({"cmd":"previewHostImport","source":{"kind":"puttyRegistry","path":"ignored"}})", reply("hostImportPreview"),
       {},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["source"], json({{"kind", "puttyRegistry"}}));
         EXPECT_EQ(value["sourceLabel"], "PuTTY on this computer");
         EXPECT_EQ(value["notes"], json({"Default Settings has no host name, so it was left out"}));
         ASSERT_EQ(value["rows"].size(), 1u);
         EXPECT_EQ(value["rows"][0]["name"], "web one");
         EXPECT_EQ(value["rows"][0]["username"], "admin");
         EXPECT_EQ(value["rows"][0]["line"], nullptr);
         EXPECT_EQ(value["rows"][0]["warnings"],
                   json({"Proxy (SSH via gate:22) left out; Qorvane has no proxy support"}));
         names["putty"] = value["digest"];
       }},
      {R"({"cmd":"importHosts","input":{"source":{"kind":"puttyRegistry"},"digest":"@putty@","rows":[0]}})",
       reply("importReport"), {"treeChanged", "activityAdded"},
       [](const json& value, Names&) {
         EXPECT_EQ(value["hostsCreated"], 1);
         EXPECT_EQ(value["skipped"], json({"web one: Proxy (SSH via gate:22) left out; Qorvane has no proxy support"}));
       }},
      {R"({"cmd":"previewHostImport","source":{"kind":"puttyRegFile","path":"~/sessions.reg"}})",
       reply("hostImportPreview"), {},
       [](const json& value, Names& names) {
         EXPECT_EQ(value["sourceLabel"], "sessions.reg");
         ASSERT_EQ(value["rows"].size(), 2u);
         EXPECT_EQ(value["rows"][0]["errors"], json({"Telnet session; only SSH sessions are imported"}));
         EXPECT_EQ(value["rows"][1]["keyFile"], "C:\\Users\\me\\files.ppk");
         EXPECT_EQ(value["rows"][1]["newCredential"], "files.ppk");
         names["reg"] = value["digest"];
       }},
      {R"({"cmd":"importHosts","input":{"source":{"kind":"puttyRegFile","path":"~/sessions.reg"},"digest":"@reg@","rows":[0,1]}})",
       reply("importReport"), {"treeChanged", "credentialsChanged", "activityAdded"},
       [](const json& value, Names&) {
         EXPECT_EQ(value["hostsCreated"], 1);
         EXPECT_EQ(value["credentialsCreated"], 1);
         EXPECT_EQ(value["groupsCreated"], 0);  // the PuTTY group is there already
         EXPECT_EQ(value["skipped"], json({"telnet box: Telnet session; only SSH sessions are imported"}));
       }},
      {R"({"cmd":"listActivity","query":{}})", reply("activity"), {},
       [](const json& value, Names&) {
         const std::string dump = value.dump();
         EXPECT_NE(dump.find("Imported 1 host from PuTTY (sessions.reg)"), std::string::npos) << dump;
         EXPECT_NE(dump.find("Imported 1 host from PuTTY\""), std::string::npos) << dump;
         EXPECT_NE(dump.find("Imported 2 hosts from hosts.csv"), std::string::npos) << dump;
       }},
  };
  run_steps(*api, steps, names);
  // Requests that cannot be read are refused whole, before any import runs.
  const Exchange shouted = api->call(R"({"cmd":"previewHostImport","source":{"kind":"CSV","path":"x"}})");
  EXPECT_NE(shouted.reply.dump().find("unknown variant `CSV`"), std::string::npos) << shouted.reply.dump();
  const Exchange pathless = api->call(R"({"cmd":"previewHostImport","source":{"kind":"puttyRegFile"}})");
  EXPECT_NE(pathless.reply.dump().find("missing field `path`"), std::string::npos) << pathless.reply.dump();
  auto written = test::read_file(home_ / "template.csv");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 150u);
  api->finish();
}

}  // namespace
}  // namespace qor::api_e2e
