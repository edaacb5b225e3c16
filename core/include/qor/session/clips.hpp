#pragma once

// Text clips: short texts kept in the store for every host (global) or for
// one host, written by the user or captured from a terminal copy or the
// system clipboard. Unpinned clips form the recent list that captures trim;
// pinned clips stay until removed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

struct AppSettings;

// How a clip came into the store; editing a clip keeps its source.
enum class ClipSource : std::uint8_t { Manual, Terminal, External };
constexpr auto json_enum_names(ClipSource) {
  return std::array<std::string_view, 3>{"manual", "terminal", "external"};
}
std::string_view clip_source_text(ClipSource source);
// "terminal" and "external" exactly; any other stored text reads as manual.
ClipSource clip_source_from_text(std::string_view text);

struct Clip {
  Uuid id;
  std::optional<Uuid> host_id;  // none: a global clip
  std::string text;
  std::optional<std::string> label;
  bool pinned = false;
  bool run_on_send = false;
  ClipSource source = ClipSource::Manual;
  std::int64_t sort_order = 0;  // higher lists first
  std::int64_t created_at = 0;  // milliseconds since the Unix epoch
  std::int64_t updated_at = 0;

  friend bool operator==(const Clip&, const Clip&) = default;

  static constexpr auto json_fields() {
    using C = Clip;
    return json::record("Clip", json::field("id", &C::id), json::field("hostId", &C::host_id),
                        json::field("text", &C::text), json::field("label", &C::label),
                        json::field("pinned", &C::pinned), json::field("runOnSend", &C::run_on_send),
                        json::field("source", &C::source), json::field("sortOrder", &C::sort_order),
                        json::field("createdAt", &C::created_at), json::field("updatedAt", &C::updated_at));
  }
};

// What the user writes when saving a clip.
struct ClipInput {
  std::optional<Uuid> host_id;
  std::string text;
  std::optional<std::string> label;
  bool pinned = false;
  bool run_on_send = false;

  friend bool operator==(const ClipInput&, const ClipInput&) = default;

  static constexpr auto json_fields() {
    using C = ClipInput;
    return json::record("ClipInput", json::field("hostId", &C::host_id), json::field("text", &C::text),
                        json::field("label", &C::label), json::field("pinned", &C::pinned),
                        json::field("runOnSend", &C::run_on_send));
  }
};

// The longest text a saved clip may hold, in UTF-8 bytes.
inline constexpr std::size_t kClipMaxBytes = 262144;


// The text a copy turns into a recent clip, or none when nothing is to be
// captured: capturing paused, or switched off for this source (a manual
// capture is not gated by the two source switches), or a text that is blank
// or longer than `clipsMaxChars` Unicode scalar values once its trailing
// line breaks are gone. Longer texts are ignored, never cut. A text that
// holds a private key is never captured, whatever its source: a key copied
// to be pasted somewhere must not stay on offer in the recent list.
std::optional<std::string> clip_capture_text(const AppSettings& settings, ClipSource source, std::string_view text);

// True when `text` holds a private-key block anywhere in it: OpenSSH, PEM
// ("RSA", "EC", "DSA"), PKCS#8 (plain and encrypted) and the SSH.COM form,
// or a PuTTY key file.
bool holds_private_key(std::string_view text);

// The number of clips a capture keeps unpinned in its scope: at least one.
std::uint32_t clip_keep_count(const AppSettings& settings);

// --- Event payloads ---------------------------------------------------------

// The host whose clips changed; none for the clips of no particular host.
struct ClipsChanged {
  std::optional<Uuid> host_id;
  friend bool operator==(const ClipsChanged&, const ClipsChanged&) = default;
  static constexpr auto json_fields() {
    return json::record("ClipsChanged", json::field("hostId", &ClipsChanged::host_id));
  }
};

}  // namespace qor

extern template struct qor::json::Codec<qor::ClipSource>;
extern template struct qor::json::Codec<qor::Clip>;
extern template struct qor::json::Codec<qor::ClipInput>;
extern template struct qor::json::Codec<qor::ClipsChanged>;
