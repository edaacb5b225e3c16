#pragma once

// A qor-api suite against the suite's own sshd: a new vault holding the
// sshd's key as a credential, the host input that logs in with it, and the
// waits the session scenarios share.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/keyed_sshd.hpp"
#include "support/process.hpp"
#include "tools/scenario.hpp"

namespace qor::api_e2e {

using nlohmann::json;

class KeyedHostSuite : public test::KeyedSshdSuite<ToolTest> {
 protected:
  // Starts the tool on a new vault that holds the sshd's key as the
  // credential names["key"]; none (and a test failure) when it cannot start.
  std::optional<ApiSession> start_with_key(Names& names) {
    auto api = start();
    if (!api) return std::nullopt;
    const std::vector<Step> setup = {
        {R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
        {json({{"cmd", "createCredential"},
               {"input",
                {{"label", "box key"}, {"secret", {{"kind", "keyFile"}, {"path", test::user_key().private_path.string()}}}}}})
             .dump(),
         reply("credential"), {"credentialsChanged"},
         [](const json& value, Names& names) { names["key"] = value["id"]; }},
    };
    run_steps(*api, setup, names);
    return api;
  }

  std::string host_input(const std::string& credential) const {
    return json({{"groupId", nullptr},
                 {"name", "box"},
                 {"address", "127.0.0.1"},
                 {"port", sshd->port()},
                 {"overrides", {{"username", sshd->user()}, {"credentialId", credential}}},
                 {"tags", json::array()},
                 {"monitoring", false},
                 {"serviceLinks", json::array()}})
        .dump();
  }

  // The value of a reply of `kind`; the events printed before it are kept.
  json reply_of(ApiSession& api, const std::string& command, const std::string& kind, std::vector<json>& events) {
    Exchange exchange = api.call(command);
    events.insert(events.end(), exchange.events.begin(), exchange.events.end());
    EXPECT_EQ(exchange.reply.value("kind", ""), kind) << command << "\n-> " << exchange.reply.dump();
    return exchange.reply.value("value", json());
  }

  // sftpOpen on a quick target, approving the host key when asked; the
  // reply, and the names of the events printed on the way.
  json open_sftp(ApiSession& api, const std::string& user, std::uint16_t port, const std::string& credential,
                 std::vector<std::string>& events, const std::string& address = "127.0.0.1") {
    ApiProcess& tool = api.process();
    const json command = {{"cmd", "sftpOpen"},
                          {"target",
                           {{"kind", "quick"}, {"username", user}, {"address", address}, {"port", port},
                            {"credentialId", credential}}},
                          {"origin", "main"}};
    tool.send(json({{"id", "open"}, {"command", command}}).dump());
    for (;;) {
      auto line = tool.next_line();
      if (!line) {
        ADD_FAILURE() << "no reply to sftpOpen: " << tool.error_text();
        return json();
      }
      const json parsed = json::parse(*line);
      if (parsed.contains("event")) {
        events.push_back(parsed["event"]);
        if (parsed["event"] == "prompt") {
          EXPECT_EQ(parsed["data"]["origin"], "main");
          tool.send(json({{"id", "answer"},
                          {"command", {{"cmd", "respondPrompt"}, {"id", parsed["data"]["id"]},
                                       {"response", {{"kind", "hostKey"}, {"accept", true}}}}}})
                        .dump());
        }
        continue;
      }
      if (parsed["id"] == "answer") continue;
      return parsed["reply"];
    }
  }

  static std::string sftp(const std::string& id) { return json({{"kind", "sftp"}, {"id", id}}).dump(); }

  // Asks listSessions until the session is in `state`; every event printed
  // on the way is kept.
  bool wait_for_state(ApiSession& api, const std::string& id, const std::string& state, std::vector<json>& events) {
    return test::wait_until(
        [&] {
          Exchange exchange = api.call(R"({"cmd":"listSessions"})");
          events.insert(events.end(), exchange.events.begin(), exchange.events.end());
          for (const json& info : exchange.reply["value"]) {
            if (info["id"] == id && info["state"]["state"] == state) return true;
          }
          return false;
        },
        std::chrono::seconds(10));
  }
};

}  // namespace qor::api_e2e
