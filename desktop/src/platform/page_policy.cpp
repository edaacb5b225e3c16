#include "platform/page_policy.hpp"

#include <glib.h>

#include <cstdint>
#include <vector>

#include "qor/base/base64.hpp"

namespace qor::desktop {

std::string uri_origin(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  if (uri.substr(colon + 1, 2) != "//") return {};
  const auto authority_start = colon + 3;
  auto authority_end = uri.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = uri.size();
  auto authority = uri.substr(authority_start, authority_end - authority_start);
  // User information never belongs to an origin.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  std::string out;
  out.reserve(colon + 3 + authority.size());
  for (char c : uri.substr(0, colon + 3)) out.push_back(g_ascii_tolower(c));
  for (char c : authority) out.push_back(g_ascii_tolower(c));
  return out;
}

bool is_app_uri(std::string_view uri) { return uri_origin(uri) == kAppOrigin; }

std::string script_hash_source(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  std::vector<std::uint8_t> digest(32);
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  digest.resize(length);
  return "'sha256-" + base64_encode(digest) + "'";
}

std::string content_security_policy(std::span<const std::string> script_hashes) {
  std::string script_src = "'self'";
  for (const auto& hash : script_hashes) script_src += " " + hash;
  // Commands travel as script messages, not fetches, so the page needs no
  // connection of any kind.
  return "default-src 'self'; script-src " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'none'; "
         "object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

}  // namespace qor::desktop
