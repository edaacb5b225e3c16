#include "tools/scenario.hpp"

#include <gtest/gtest.h>

#include "support/keyed_sshd.hpp"

namespace qor::api_e2e {

std::string fill(std::string text, const Names& names) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const auto open = text.find('@', at);
    const auto close = open == std::string::npos ? std::string::npos : text.find('@', open + 1);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    auto found = names.find(name);
    if (found == names.end()) {
      // Not a placeholder: keep the first '@' and look again from the second.
      out.append(text, at, close - at);
      at = close;
      continue;
    }
    out.append(text, at, open - at);
    out += found->second;
    at = close + 1;
  }
  out.append(text, at);
  return out;
}

namespace {

void check_reply(const Step& step, const nlohmann::json& reply, Names& names) {
  const Expect& expect = step.expect;
  if (!expect.kind.empty()) {
    ASSERT_TRUE(reply.is_object() && reply.contains("kind")) << "not a reply: " << reply.dump();
    ASSERT_EQ(reply["kind"], expect.kind) << reply.dump();
    if (expect.kind == "unit") {
      // A unit reply carries no value key at all.
      EXPECT_EQ(reply, nlohmann::json({{"kind", "unit"}}));
    } else {
      ASSERT_TRUE(reply.contains("value")) << reply.dump();
    }
    if (step.check) step.check(reply.value("value", nlohmann::json()), names);
    return;
  }
  ASSERT_TRUE(reply.is_object() && reply.size() == 2 && reply.contains("code") && reply.contains("message"))
      << "not an error reply: " << reply.dump();
  EXPECT_EQ(reply["code"], expect.code) << reply.dump();
  const std::string message = reply["message"];
  const std::string wanted = fill(expect.message, names);
  if (expect.message_prefix) {
    EXPECT_EQ(message.substr(0, wanted.size()), wanted) << message;
  } else {
    EXPECT_EQ(message, wanted);
  }
}

}  // namespace

void run_steps(ApiSession& api, const std::vector<Step>& steps, Names& names) {
  for (const Step& step : steps) {
    const std::string command = fill(step.command, names);
    SCOPED_TRACE(command);
    Exchange exchange = api.call(command);
    EXPECT_EQ(exchange.event_names(), step.events);
    check_reply(step, exchange.reply, names);
  }
}

const nlohmann::json& find_by(const nlohmann::json& array, const std::string& key, const nlohmann::json& value) {
  static const nlohmann::json none;
  if (array.is_array()) {
    for (const auto& element : array) {
      if (element.is_object() && element.contains(key) && element[key] == value) return element;
    }
  }
  ADD_FAILURE() << "no element with " << key << " = " << value.dump() << " in " << array.dump();
  return none;
}

std::vector<nlohmann::json> pluck(const nlohmann::json& array, const std::string& key) {
  std::vector<nlohmann::json> values;
  if (!array.is_array()) {
    ADD_FAILURE() << "not an array: " << array.dump();
    return values;
  }
  for (const auto& element : array) values.push_back(element.value(key, nlohmann::json()));
  return values;
}

nlohmann::json test_connection_trusting(ApiSession& api, const std::string& input) {
  ApiProcess& tool = api.process();
  tool.send(R"({"id":"test","command":{"cmd":"testConnection","input":)" + input + R"(,"origin":"main"}})");
  nlohmann::json test_reply;
  bool asked = false;
  bool answered = false;
  while (test_reply.is_null() || asked != answered) {
    auto line = tool.next_line();
    if (!line) {
      ADD_FAILURE() << tool.error_text();
      return nullptr;
    }
    const nlohmann::json parsed = nlohmann::json::parse(*line);
    if (parsed.contains("event")) {
      if (parsed["event"] != "prompt") continue;
      asked = true;
      tool.send(R"({"id":"answer","command":{"cmd":"respondPrompt","id":)" + parsed["data"]["id"].dump() +
                R"(,"response":{"kind":"hostKey","accept":true}}})");
    } else if (parsed["id"] == "answer") {
      EXPECT_EQ(parsed["reply"], nlohmann::json({{"kind", "unit"}}));
      answered = true;
    } else {
      test_reply = parsed["reply"];
    }
  }
  return test_reply;
}

void initialize_with_user_key(ApiSession& api, Names& names, const std::string& label) {
  run_steps(api,
            {{R"({"cmd":"vaultInitialize","password":"correct horse battery"})", reply("vaultStatus"), {"vaultChanged"}},
             {nlohmann::json({{"cmd", "createCredential"},
                              {"input",
                               {{"label", label},
                                {"secret", {{"kind", "keyFile"}, {"path", test::user_key().private_path.string()}}}}}})
                  .dump(),
              reply("credential"), {"credentialsChanged"},
              [](const nlohmann::json& value, Names& names) { names["key"] = value["id"]; }}},
            names);
}

}  // namespace qor::api_e2e
