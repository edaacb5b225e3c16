#include "qor/keyops/key_targets.hpp"

#include <utility>

#include "qor/base/text.hpp"
#include "qor/inventory/account_rows.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/saved_host/saved_host.hpp"

namespace qor {

tl::expected<ResolvedKeyTarget, CoreError> resolve_key_target(Store& store, const KeyTarget& target) {
  auto resolved = resolve_jump_chain(store, target.host_id, target.account_id);
  if (!resolved) return tl::unexpected(std::move(resolved.error()));
  if (trim_white_space(resolved->login.username).empty()) {
    return refuse(resolved->spec.label + " has no username for this account");
  }
  ResolvedKeyTarget out;
  out.host_name = resolved->spec.label;
  out.username = resolved->login.username;
  if (target.account_id) {
    out.account_id = resolved->login.id;
    out.account_label = resolved->login.label;
  }
  out.credential_id = resolved->login.credential_id;
  out.host_id = target.host_id;
  out.spec = std::move(resolved->spec);
  return out;
}

tl::expected<void, CoreError> for_each_host_login(Store& store,
                                                  const std::function<void(const Host&, const HostAccountView&)>& visit) {
  auto hosts = list_hosts(store);
  if (!hosts) return tl::unexpected(std::move(hosts.error()));
  for (const Host& host : *hosts) {
    auto logins = host_accounts(store, host.id);
    if (!logins) return tl::unexpected(std::move(logins.error()));
    for (const HostAccountView& login : *logins) visit(host, login);
  }
  return {};
}

KeyHostResult key_host_result(const ResolvedKeyTarget& target, KeyHostState state,
                              std::optional<std::string> message) {
  return KeyHostResult{target.host_id,  target.host_name, target.account_id, target.account_label,
                       target.username, state,            std::move(message)};
}

std::optional<std::string> account_text(const ResolvedKeyTarget& target) {
  if (target.account_label) return *target.account_label + " (" + target.username + ")";
  if (target.username.empty()) return std::nullopt;
  return target.username;
}

std::string host_user_text(const ResolvedKeyTarget& target) {
  if (target.username.empty()) return target.host_name;
  return target.host_name + " as " + target.username;
}

std::string route_key(const ConnectSpec& spec) {
  std::string key = spec.username + "@" + spec.address + ":" + std::to_string(spec.port);
  for (const ConnectSpec* hop = spec.jump.get(); hop != nullptr; hop = hop->jump.get()) {
    key += " via " + hop->username + "@" + hop->address + ":" + std::to_string(hop->port);
  }
  return key;
}

}  // namespace qor
