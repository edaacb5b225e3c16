#include "api_cases.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "qor/activity/activity_requests.hpp"
#include "qor/fleet/fleet_requests.hpp"
#include "qor/hostimport/hostimport_requests.hpp"
#include "qor/inventory/inventory_requests.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/session/profile_requests.hpp"
#include "qor/settings/settings_requests.hpp"
#include "qor/updates/updates_requests.hpp"
#include "qor/vault/vault_requests.hpp"

namespace qor::api::test {
namespace {

// Every field struct whose method decodes.
using FieldStructs =
    std::tuple<VaultInitialize, VaultUnlock, VaultSetPassword, VaultHelloEnable, VaultHelloDisable, CreateGroup,
               UpdateGroup, DeleteGroup, CreateHost, UpdateHost, DuplicateHost, DeleteHost, MoveNode, GetEffectiveHost,
               ListAccounts, ListHostAccounts, CreateAccount, UpdateAccount, DeleteAccount, ListActivity,
               UpdateSettings, SetNotes, CreateCredential, UpdateCredential, DeleteCredential, SaveProfile,
               DeleteProfile, DeleteKnownHost, ImportKnownHosts, ImportOpenSshConfig, RerunFleetRun, CheckUpdates>;

template <class... M>
std::string write_fields(const Command& command, std::tuple<M...>*) {
  std::string out;
  (void)((command.method() == M::kMethod ? (out = json::to_json(command.fields<M>()), true) : false) || ...);
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

tl::expected<Request, DecodeFailure> decode_text(std::string_view request) {
  auto value = json::parse_request(request);
  if (!value) {
    ADD_FAILURE() << "the test's request is no JSON: " << value.error().text() << "\n" << request;
    return tl::unexpected(std::string("(unparsed)"));
  }
  return decode_api_request(*value);
}

tl::expected<Command, DecodeFailure> decode_command(std::string_view command) {
  auto request = decode_text(R"({"user":"local","command":)" + std::string(command) + "}");
  if (!request) return tl::unexpected(std::move(request.error()));
  return std::move(request->command);
}

std::string written_fields(const Command& command) {
  return write_fields(command, static_cast<FieldStructs*>(nullptr));
}

std::string mismatch(const json::Value& actual, const json::Value& expected, const std::string& path) {
  if (expected.is_object() && actual.is_object()) {
    for (const auto& member : expected.as_object()) {
      const json::Value* found = actual.find(member.key);
      const std::string at = path + "." + member.key;
      if (found == nullptr) return at + " is missing";
      if (auto difference = mismatch(*found, member.value, at); !difference.empty()) return difference;
    }
    return {};
  }
  if (actual == expected) return {};
  return path + " is " + json::to_string(actual) + ", expected " + json::to_string(expected);
}

std::string with_ids(std::string_view text) {
  std::string out(text);
  replace_all(out, "$ID", kId);
  replace_all(out, "$OTHER", kOtherId);
  return out;
}

}  // namespace qor::api::test
