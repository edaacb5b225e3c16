#pragma once

// End-to-end scenarios as data: each step is one request line, the reply it
// must get (a kind, or an error reply), the events that must be printed
// before the reply, in order, and checks on the reply's value. Ids the
// engine hands out are kept under names and written into later requests as
// @name@.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/api_process.hpp"

namespace qor::api_e2e {

using Names = std::map<std::string, std::string>;

struct Expect {
  std::string kind;            // a reply of this kind, or else
  std::string code;            // an error reply with this code
  std::string message;         // and this message (with @name@ filled in)
  bool message_prefix = false;  // only the start of the message is known
};

inline Expect reply(std::string kind) { return Expect{std::move(kind)}; }
inline Expect error(std::string code, std::string message) { return Expect{{}, std::move(code), std::move(message)}; }
inline Expect error_starting(std::string code, std::string start) {
  return Expect{{}, std::move(code), std::move(start), true};
}
inline Expect locked() { return error("locked", "the vault is locked"); }

struct Step {
  std::string command;
  Expect expect;
  std::vector<std::string> events = {};
  // Runs on the reply's value (null for unit replies); may keep ids.
  std::function<void(const nlohmann::json& value, Names& names)> check = nullptr;
};

// The text with every @name@ replaced by the named value.
std::string fill(std::string text, const Names& names);

// Runs the steps in order on the session; a failed step is reported with
// its request and the run goes on.
void run_steps(ApiSession& api, const std::vector<Step>& steps, Names& names);

// The element of an array whose key `key` has the value `value`; a test
// failure and null when there is none.
const nlohmann::json& find_by(const nlohmann::json& array, const std::string& key, const nlohmann::json& value);
// The values of `key` across the elements of an array, in order.
std::vector<nlohmann::json> pluck(const nlohmann::json& array, const std::string& key);

// Runs testConnection from the main window on the host input (a JSON
// object's text) and trusts the host key it asks about; the test's reply,
// once the answer's own reply is in too (null, with a test failure, when
// the tool stops talking).
nlohmann::json test_connection_trusting(ApiSession& api, const std::string& input);

// Creates the vault ("correct horse battery") and a key-file credential of
// the tests' user key under `label`; its id goes to names["key"].
void initialize_with_user_key(ApiSession& api, Names& names, const std::string& label = "key");

}  // namespace qor::api_e2e
