#pragma once

// Port forwards as the store keeps them (`PortForward`) and as the engine
// runs them (`ActiveForward` with its `ForwardState`), with their JSON
// forms. The request decoder and the backup reader read `PortForward`; the
// running view is only ever written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

// -L, -R and -D.
enum class ForwardKind : std::uint8_t { Local, Remote, Dynamic };
constexpr auto json_enum_names(ForwardKind) {
  return std::array<std::string_view, 3>{"local", "remote", "dynamic"};
}
std::string_view forward_kind_text(ForwardKind kind);
// The stored text; none for a text that names no kind.
std::optional<ForwardKind> forward_kind_from_text(std::string_view text);

struct PortForward {
  Uuid id;
  Uuid host_id;
  std::optional<std::string> label;
  ForwardKind kind = ForwardKind::Local;
  std::string bind_address;
  std::uint16_t bind_port = 0;
  std::optional<std::string> target_host;
  std::optional<std::uint16_t> target_port;
  bool auto_start = false;
  std::optional<Uuid> account_id;

  friend bool operator==(const PortForward&, const PortForward&) = default;
  static constexpr auto json_fields() {
    using F = PortForward;
    return json::record("PortForward", json::field("id", &F::id), json::field("hostId", &F::host_id),
                        json::field("label", &F::label), json::field("kind", &F::kind),
                        json::field("bindAddress", &F::bind_address), json::field("bindPort", &F::bind_port),
                        json::field("targetHost", &F::target_host), json::field("targetPort", &F::target_port),
                        json::field("autoStart", &F::auto_start), json::field("accountId", &F::account_id));
  }
};

// Where a running forward stands: {"state":"active"} or, with a failure's
// text, {"state":"reconnecting","error":"..."}.
struct ForwardState {
  struct Starting {
    friend bool operator==(const Starting&, const Starting&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Starting>("ForwardState", "starting"); }
  };
  struct Active {
    friend bool operator==(const Active&, const Active&) = default;
    static constexpr auto json_fields() { return json::unit_variant<Active>("ForwardState", "active"); }
  };
  // The connection failed or was lost; another attempt is pending.
  struct Reconnecting {
    std::string error;
    friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("ForwardState", "reconnecting", json::field("error", &Reconnecting::error));
    }
  };
  // Given up for good; stays so until the forward is stopped.
  struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
    static constexpr auto json_fields() {
      return json::variant_of("ForwardState", "failed", json::field("error", &Failed::error));
    }
  };

  std::variant<Starting, Active, Reconnecting, Failed> state;

  static ForwardState starting() { return {Starting{}}; }
  static ForwardState active() { return {Active{}}; }
  static ForwardState reconnecting(std::string error) { return {Reconnecting{std::move(error)}}; }
  static ForwardState failed(std::string error) { return {Failed{std::move(error)}}; }

  bool is_active() const noexcept { return std::holds_alternative<Active>(state); }
  bool is_failed() const noexcept { return std::holds_alternative<Failed>(state); }
  // The value of the "state" key.
  std::string_view name() const noexcept;

  friend bool operator==(const ForwardState&, const ForwardState&) = default;
  static constexpr auto json_fields() { return json::tagged("ForwardState", "state", &ForwardState::state); }
};

struct ActiveForward {
  Uuid forward_id;
  Uuid host_id;
  ForwardKind kind = ForwardKind::Local;
  std::string description;
  ForwardState state = ForwardState::starting();
  std::optional<std::uint16_t> bound_port;
  std::uint32_t open_connections = 0;
  std::uint64_t total_connections = 0;
  std::uint64_t bytes_up = 0;
  std::uint64_t bytes_down = 0;
  // Relays that failed since the start, and the last one's reason.
  std::uint64_t failed_connections = 0;
  std::optional<std::string> last_error;

  friend bool operator==(const ActiveForward&, const ActiveForward&) = default;
  static constexpr auto json_fields() {
    using F = ActiveForward;
    return json::record("ActiveForward", json::field("forwardId", &F::forward_id), json::field("hostId", &F::host_id),
                        json::field("kind", &F::kind), json::field("description", &F::description),
                        json::field("state", &F::state), json::field("boundPort", &F::bound_port),
                        json::field("openConnections", &F::open_connections),
                        json::field("totalConnections", &F::total_connections),
                        json::field("bytesUp", &F::bytes_up), json::field("bytesDown", &F::bytes_down),
                        json::field("failedConnections", &F::failed_connections),
                        json::field("lastError", &F::last_error));
  }
};

// The data of "activeForwardChanged".
struct ActiveForwardChanged {
  ActiveForward forward;
  friend bool operator==(const ActiveForwardChanged&, const ActiveForwardChanged&) = default;
  static constexpr auto json_fields() {
    return json::record("ActiveForwardChanged", json::field("forward", &ActiveForwardChanged::forward));
  }
};

// The one-line summary of a running forward: the port it listens on (the
// bound one when known), where it leads and the connection's label.
std::string forward_description(const PortForward& forward, std::string_view host_text,
                                std::optional<std::uint16_t> bound_port);
// The name messages about a forward use: its trimmed label, else a summary
// of the saved addresses.
std::string forward_display_name(const PortForward& forward);

// --- Event payloads ---------------------------------------------------------

struct ForwardAutoStartFailedData {
  Uuid forward_id;
  Uuid host_id;
  std::string name;
  std::string message;
  friend bool operator==(const ForwardAutoStartFailedData&, const ForwardAutoStartFailedData&) = default;
  static constexpr auto json_fields() {
    using F = ForwardAutoStartFailedData;
    return json::record("ForwardAutoStartFailed", json::field("forwardId", &F::forward_id),
                        json::field("hostId", &F::host_id), json::field("name", &F::name),
                        json::field("message", &F::message));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::ForwardKind>;
extern template struct qor::json::Codec<qor::PortForward>;
extern template struct qor::json::Codec<qor::ForwardState>;
extern template struct qor::json::Codec<qor::ActiveForward>;
extern template struct qor::json::Codec<qor::ActiveForwardChanged>;
extern template struct qor::json::Codec<std::vector<qor::PortForward>>;
extern template struct qor::json::Codec<std::vector<qor::ActiveForward>>;
extern template struct qor::json::Codec<qor::ForwardAutoStartFailedData>;
