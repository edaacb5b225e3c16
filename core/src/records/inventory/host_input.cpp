#include "qor/inventory/host_input.hpp"

#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"

namespace qor {
namespace {

// True when any character of the text has the White_Space property. Bytes
// that are not UTF-8 count as characters that are not white space.
bool has_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + len > text.size()) len = 1;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (is_white_space(c)) return true;
    i += len;
  }
  return false;
}

}  // namespace

tl::expected<void, CoreError> validate_name(std::string_view name) {
  std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return refuse("a name is required");
  if (char_count(trimmed) > kMaxNameChars) return refuse("the name is too long (200 characters max)");
  return {};
}

tl::expected<void, CoreError> validate_node_name(std::string_view name) {
  if (auto ok = validate_name(name); !ok) return ok;
  if (has_control_char(name)) return refuse("the name must not contain control characters");
  return {};
}

tl::expected<void, CoreError> validate_note_size(const std::optional<std::string>& notes) {
  if (!notes || notes->size() <= kMaxNoteBytes) return {};
  const std::size_t kib = (notes->size() + 1023) / 1024;
  return refuse("the note is too long: " + std::to_string(kib) +
                " KiB, the limit is 64 KiB. Shorten it, or move part of it to the group's note");
}

tl::expected<void, CoreError> validate_host_input(const HostInput& input) {
  if (auto ok = validate_node_name(input.name); !ok) return ok;
  if (auto ok = validate_note_size(input.notes); !ok) return ok;
  if (auto ok = validate_host_address(input.address); !ok) return ok;
  if (auto ok = validate_inherited_settings(input.overrides); !ok) return ok;
  if (auto ok = validate_start_directory(input.start_directory); !ok) return ok;
  for (const std::string& tag : input.tags) {
    if (has_control_char(tag)) return refuse("a tag must not contain control characters");
  }
  if (input.port == 0) return refuse("the port must be between 1 and 65535");
  for (const ServiceLink& link : input.service_links) {
    // The address goes to the system's opener as a C string, which a NUL
    // would cut short of what the list shows.
    if (has_control_char(link.label) || has_control_char(link.url)) {
      return refuse("a service link must not contain control characters");
    }
    if (!link.url.starts_with("http://") && !link.url.starts_with("https://")) {
      return refuse("service link \"" + link.label + "\" must start with http:// or https://");
    }
  }
  return {};
}

tl::expected<void, CoreError> validate_host_address(std::string_view text) {
  std::string_view address = trim_white_space(text);
  if (address.empty()) return refuse("an address is required");
  if (has_white_space(address) || address.find_first_of("/@") != std::string_view::npos) {
    return refuse("the address must be a host name or IP address only");
  }
  if (has_control_char(address)) return refuse("the address must not contain control characters");
  if (address.size() > kMaxAddressBytes) return refuse("the address is too long (253 characters max)");
  return {};
}

tl::expected<void, CoreError> validate_inherited_settings(const InheritableSettings& settings) {
  if (settings.username && has_control_char(*settings.username)) {
    return refuse("the username must not contain control characters");
  }
  return {};
}

tl::expected<void, CoreError> validate_connection_texts(std::string_view address, std::string_view username) {
  if (has_control_char(address)) return refuse("the address must not contain control characters");
  if (has_control_char(username)) return refuse("the username must not contain control characters");
  return {};
}

tl::expected<void, CoreError> validate_start_directory(const std::optional<std::string>& directory) {
  if (directory && has_control_char(*directory)) {
    return refuse("the start folder must not contain control characters");
  }
  return {};
}

std::optional<std::string> normalize_notes(const std::optional<std::string>& notes) {
  if (!notes) return std::nullopt;
  std::string_view kept = trim_white_space_end(*notes);
  std::string out;
  out.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == '\r' && i + 1 < kept.size() && kept[i + 1] == '\n') continue;
    out.push_back(kept[i]);
  }
  if (trim_white_space(out).empty()) return std::nullopt;
  return out;
}

std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const std::string& tag : tags) {
    std::string_view trimmed = trim_white_space(tag);
    if (trimmed.empty()) continue;
    bool seen = false;
    for (const std::string& kept : out) {
      if (eq_ignore_ascii_case(kept, trimmed)) {
        seen = true;
        break;
      }
    }
    if (!seen) out.emplace_back(trimmed);
  }
  return out;
}

std::optional<std::string> trim_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace qor

template struct qor::json::Codec<qor::InheritableSettings>;
template struct qor::json::Codec<qor::ServiceLink>;
template struct qor::json::Codec<qor::HostInput>;
template struct qor::json::Codec<std::vector<std::string>>;
template struct qor::json::Codec<std::vector<qor::ServiceLink>>;
