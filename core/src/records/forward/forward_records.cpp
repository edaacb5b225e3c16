#include "qor/forward/forward_records.hpp"

#include <string>

#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {
namespace {

constexpr const char* kArrow = " \u2192 ";

// "{}:{}", with an IPv6 address in brackets so the port stays readable.
std::string listen_text(std::string_view address, std::uint16_t port) {
  const std::string port_text = std::to_string(port);
  if (address.find(':') != std::string_view::npos) return "[" + std::string(address) + "]:" + port_text;
  return std::string(address) + ":" + port_text;
}

std::string target_text(const PortForward& forward) {
  return (forward.target_host ? *forward.target_host : std::string("?")) + ":" +
         std::to_string(forward.target_port.value_or(0));
}

}  // namespace

std::string_view forward_kind_text(ForwardKind kind) { return json_enum_names(kind)[static_cast<std::size_t>(kind)]; }

std::optional<ForwardKind> forward_kind_from_text(std::string_view text) {
  const auto names = json_enum_names(ForwardKind{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<ForwardKind>(i);
  }
  return std::nullopt;
}

std::string_view ForwardState::name() const noexcept {
  return std::visit([](const auto& variant) { return std::decay_t<decltype(variant)>::json_fields().tag; }, state);
}

std::string forward_description(const PortForward& forward, std::string_view host_text,
                                std::optional<std::uint16_t> bound_port) {
  const std::string listen = listen_text(forward.bind_address, bound_port.value_or(forward.bind_port));
  switch (forward.kind) {
    case ForwardKind::Local:
      return listen + kArrow + target_text(forward) + " via " + std::string(host_text);
    case ForwardKind::Remote:
      // The server's answer names the port alone, and where it listens is
      // its own choice (under "GatewayPorts no", loopback whatever was
      // asked): only an address it cannot widen is shown as where it listens.
      if (forward.bind_address == "127.0.0.1" || forward.bind_address == "localhost" || forward.bind_address == "::1") {
        return std::string(host_text) + " " + listen + kArrow + target_text(forward);
      }
      return std::string(host_text) + " port " + std::to_string(bound_port.value_or(forward.bind_port)) +
             " (asked for " + (forward.bind_address.empty() ? std::string("every address") : forward.bind_address) +
             "; the server decides where it listens)" + kArrow + target_text(forward);
    case ForwardKind::Dynamic:
      break;
  }
  return "SOCKS " + listen + " via " + std::string(host_text);
}

std::string forward_display_name(const PortForward& forward) {
  if (forward.label) {
    const std::string_view trimmed = trim_white_space(*forward.label);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const std::string listen = forward.bind_address + ":" + std::to_string(forward.bind_port);
  if (forward.kind == ForwardKind::Dynamic) return "SOCKS " + listen;
  return std::string(forward.kind == ForwardKind::Local ? "local " : "remote ") + listen + kArrow +
         target_text(forward);
}

}  // namespace qor

template struct qor::json::Codec<qor::ForwardKind>;
template struct qor::json::Codec<qor::PortForward>;
template struct qor::json::Codec<qor::ForwardState>;
template struct qor::json::Codec<qor::ActiveForward>;
template struct qor::json::Codec<qor::ActiveForwardChanged>;
template struct qor::json::Codec<std::vector<qor::PortForward>>;
template struct qor::json::Codec<std::vector<qor::ActiveForward>>;
template struct qor::json::Codec<qor::ForwardAutoStartFailedData>;
