#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qor::desktop {

// The custom scheme the interface is served from, and the one origin whose
// pages may call commands.
inline constexpr std::string_view kAppScheme = "qorvane";
inline constexpr std::string_view kAppOrigin = "qorvane://app";

// The origin of an absolute URI ("scheme://host[:port]"), lower-cased;
// empty for URIs that have no host (data:, about:blank, blob:…).
std::string uri_origin(std::string_view uri);

// True when the URI is a page of the program's own files.
bool is_app_uri(std::string_view uri);

// "'sha256-<base64 of the digest>'": the source that admits one inline
// script by its exact text.
std::string script_hash_source(std::string_view script);

// The content-security policy sent with every page: scripts only from the
// program's own files and the inline scripts whose hashes are given.
std::string content_security_policy(std::span<const std::string> script_hashes);

}  // namespace qor::desktop
