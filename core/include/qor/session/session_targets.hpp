#pragma once

// What a terminal session or a connection test is made to: the ConnectSpec
// of a quick target typed by the user, of the unsaved host of the host
// dialog, and the texts the activity log shows for a session.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/ssh/connect_spec.hpp"

namespace qor {

class Store;

// A quick target connects exactly as typed (nothing is trimmed) and shares
// pooled connections with other quick sessions to the same user, address
// and port: pool key "quick:user@address:port", label "user@address".
ConnectSpec quick_target_spec(const std::string& username, const std::string& address, std::uint16_t port,
                              const std::optional<Uuid>& credential_id);

// Whether a quick session logs in as an administrator: the user name,
// trimmed, is exactly "root".
bool quick_target_is_admin(std::string_view username);

// The ConnectSpec of a host that is still being edited: its own username,
// credential and jump host, else the nearest group's; a pool key of its
// own ("test:" and a fresh UUID), so the test never shares a connection.
tl::expected<ConnectSpec, CoreError> test_connection_spec(Store& store, const HostInput& input);

// Refuses a spec whose address or username, on any hop, holds a control
// character, or whose start folder does: values stored before these were
// refused, or typed into a quick target, never reach the SSH library or
// the remote shell.
tl::expected<void, CoreError> check_connect_spec_texts(const ConnectSpec& spec);

// How the activity log names a session: "title as user (account)",
// "title as user", or the title alone; quick sessions by their title.
std::string session_activity_label(const std::string& title, const std::string& username,
                                   const std::optional<std::string>& account_label, bool saved_host);

// The account column of a session's activity entries: "label (user)" when
// the account has a label, else the user name.
std::string session_activity_account(const std::string& username, const std::optional<std::string>& account_label);

// A connected period as the activity log shows it: "42s", "12m 34s",
// "3h 7m" (whole seconds, rounded down).
std::string connected_duration_text(std::chrono::nanoseconds duration);

}  // namespace qor
