#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/core_error.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// The four login settings a group gives everything inside it and a host may
// set for itself; a value not set at a node is inherited from the nearest
// enclosing group that sets it.
struct InheritableSettings {
  std::optional<std::string> username;
  std::optional<Uuid> credential_id;
  std::optional<Uuid> jump_host_id;
  std::optional<Uuid> profile_id;

  friend bool operator==(const InheritableSettings&, const InheritableSettings&) = default;

  static constexpr auto json_fields() {
    using S = InheritableSettings;
    return json::record("InheritableSettings", json::field("username", &S::username),
                        json::field("credentialId", &S::credential_id), json::field("jumpHostId", &S::jump_host_id),
                        json::field("profileId", &S::profile_id));
  }
};

// A labelled web address of a host (a web console, a dashboard).
struct ServiceLink {
  std::string label;
  std::string url;

  friend bool operator==(const ServiceLink&, const ServiceLink&) = default;

  static constexpr auto json_fields() {
    return json::record("ServiceLink", json::field("label", &ServiceLink::label),
                        json::field("url", &ServiceLink::url));
  }
};

// What the interface sends to create or change a host, or to test a
// connection before the host is saved. It carries no id, order or times:
// the store gives those.
struct HostInput {
  std::optional<Uuid> group_id;
  std::string name;
  std::string address;
  std::uint16_t port = 0;  // no default port: the key is required
  InheritableSettings overrides;
  std::vector<std::string> tags;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::string> start_directory;
  bool monitoring = false;
  std::vector<ServiceLink> service_links;
  std::optional<std::string> notes;
  std::optional<Uuid> monitor_account_id;

  friend bool operator==(const HostInput&, const HostInput&) = default;

  static constexpr auto json_fields() {
    using H = HostInput;
    return json::record("HostInput", json::field("groupId", &H::group_id), json::field("name", &H::name),
                        json::field("address", &H::address), json::field("port", &H::port),
                        json::field("overrides", &H::overrides), json::field("tags", &H::tags),
                        json::field("color", &H::color), json::field("icon", &H::icon),
                        json::field("startDirectory", &H::start_directory),
                        json::field("monitoring", &H::monitoring), json::field("serviceLinks", &H::service_links),
                        json::field("notes", &H::notes),
                        json::field("monitorAccountId", &H::monitor_account_id, json::defaulted));
  }
};

// Checks run before a host, group, profile or credential label is written.
// Each fails with InvalidInput and the sentence the user sees.

inline constexpr std::size_t kMaxNameChars = 200;
inline constexpr std::size_t kMaxNoteBytes = 65536;

// A display name: not empty once surrounding white space is trimmed, and at
// most 200 characters. The text itself is not changed.
tl::expected<void, CoreError> validate_name(std::string_view name);
// The name of a host or group: a display name without control characters,
// which lists, prompts, key comments and exported files would show cut at a
// NUL or acted on by a terminal, as for an address.
tl::expected<void, CoreError> validate_node_name(std::string_view name);
// A note is at most 64 KiB, counted before any clean-up.
tl::expected<void, CoreError> validate_note_size(const std::optional<std::string>& notes);
// A host name is at most 253 characters in the name system, and every IP
// address is shorter; longer text names no host.
inline constexpr std::size_t kMaxAddressBytes = 253;
// An address as a host keeps it, trimmed for the checks: a host name or IP
// address alone, without white space, "/", "@" or control characters (a NUL
// would cut the name the SSH library sees), at most 253 bytes. One rule for
// the hosts the user types and the ones an import reads.
tl::expected<void, CoreError> validate_host_address(std::string_view text);
// A whole host input, rules in order, the first failure wins: name, note
// size, address, username, start folder, tags, port, service links.
tl::expected<void, CoreError> validate_host_input(const HostInput& input);
// The username a host or group passes down: no control characters, since
// the name is handed to the SSH library as a C string and shown in prompts.
tl::expected<void, CoreError> validate_inherited_settings(const InheritableSettings& settings);
// The address and username of a connection, saved or typed in: a NUL would
// cut the name the SSH library sees while prompts and known hosts show the
// whole text.
tl::expected<void, CoreError> validate_connection_texts(std::string_view address, std::string_view username);
// A start folder is typed into the remote shell; quoting does not stop the
// terminal from acting on a control character (Ctrl-U, Ctrl-C, a carriage
// return), so none may be in it.
tl::expected<void, CoreError> validate_start_directory(const std::optional<std::string>& directory);

// Notes as stored: trailing white space dropped, CR LF turned into LF; none
// when nothing but white space is left.
std::optional<std::string> normalize_notes(const std::optional<std::string>& notes);
// Tags as stored: trimmed, empty ones dropped, and a tag equal to an earlier
// one apart from the case of ASCII letters dropped; first-seen order kept.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);
// Trimmed text; none when empty.
std::optional<std::string> trim_optional_text(const std::optional<std::string>& text);

}  // namespace qor

extern template struct qor::json::Codec<qor::InheritableSettings>;
extern template struct qor::json::Codec<qor::ServiceLink>;
extern template struct qor::json::Codec<qor::HostInput>;
// The two lists a host row keeps as JSON text.
extern template struct qor::json::Codec<std::vector<std::string>>;
extern template struct qor::json::Codec<std::vector<qor::ServiceLink>>;
