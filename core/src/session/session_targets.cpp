// Specs for quick targets and for the host dialog's connection test, and
// the activity texts of terminal sessions.

#include "qor/session/session_targets.hpp"

#include <fmt/format.h>

#include "qor/base/text.hpp"
#include "qor/inventory/effective.hpp"
#include "qor/inventory/tree_rows.hpp"
#include "qor/saved_host/saved_host.hpp"
#include "qor/store/store.hpp"

namespace qor {

ConnectSpec quick_target_spec(const std::string& username, const std::string& address, std::uint16_t port,
                              const std::optional<Uuid>& credential_id) {
  ConnectSpec spec;
  spec.pool_key = fmt::format("quick:{}@{}:{}", username, address, port);
  spec.label = fmt::format("{}@{}", username, address);
  spec.address = address;
  spec.port = port;
  spec.username = username;
  spec.credential_id = credential_id;
  return spec;
}

bool quick_target_is_admin(std::string_view username) { return trim_white_space(username) == "root"; }

tl::expected<void, CoreError> check_connect_spec_texts(const ConnectSpec& spec) {
  if (auto ok = validate_start_directory(spec.start_directory); !ok) return ok;
  for (const ConnectSpec* hop = &spec; hop != nullptr; hop = hop->jump.get()) {
    if (auto ok = validate_connection_texts(hop->address, hop->username); !ok) return ok;
  }
  return {};
}

tl::expected<ConnectSpec, CoreError> test_connection_spec(Store& store, const HostInput& input) {
  // The form as a host not saved yet: no id, so no jump host is its own.
  Host host;
  host.group_id = input.group_id;
  host.overrides = input.overrides;
  auto view = resolve_effective_host(std::move(host), [&](const Uuid& id) { return get_group(store, id); });
  if (!view) return tl::make_unexpected(std::move(view.error()));
  const std::optional<Uuid>& jump_host_id = view->jump_host_id;

  ConnectSpec spec;
  if (jump_host_id) {
    // The form itself is depth 0.
    auto hop = resolve_jump_chain(store, *jump_host_id, std::nullopt, 1);
    if (!hop) return tl::make_unexpected(std::move(hop.error()));
    spec.jump = std::make_shared<const ConnectSpec>(std::move(hop->spec));
  }
  spec.pool_key = "test:" + Uuid::v4().to_string();
  spec.label = input.name;
  spec.address = std::string(trim_white_space(input.address));
  spec.port = input.port;
  spec.username = view->username.value_or(std::string());
  spec.credential_id = view->credential_id;
  if (auto ok = check_connect_spec_texts(spec); !ok) return tl::make_unexpected(std::move(ok.error()));
  return spec;
}

std::string session_activity_label(const std::string& title, const std::string& username,
                                   const std::optional<std::string>& account_label, bool saved_host) {
  if (!saved_host) return title;
  if (account_label) return fmt::format("{} as {} ({})", title, username, *account_label);
  if (!username.empty()) return fmt::format("{} as {}", title, username);
  return title;
}

std::string session_activity_account(const std::string& username, const std::optional<std::string>& account_label) {
  if (account_label) return fmt::format("{} ({})", *account_label, username);
  return username;
}

std::string connected_duration_text(std::chrono::nanoseconds duration) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const long long s = total < 0 ? 0 : static_cast<long long>(total);
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
  return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
}

}  // namespace qor
