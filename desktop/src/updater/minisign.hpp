#pragma once

// Checks an Ed25519 signature in minisign's format, the form update packages
// are signed in: the public key is the base64 text of a key file (a comment
// line and a key line), the signature the base64 text of a signature file
// (a comment line, the signature, the trusted comment and the global
// signature over the signature and that comment). Both the plain ("Ed") and
// the pre-hashed ("ED", BLAKE2b-512) forms are accepted.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace qor::desktop {

// Checks the package against the signature; the result is the signature's
// trusted comment.
tl::expected<std::string, std::string> verify_minisign(std::string_view public_key_base64,
                                                       std::string_view signature_base64,
                                                       std::span<const std::uint8_t> message);

// The same check over the first `size` bytes of an open file: read in
// pieces for the pre-hashed form, mapped for the plain one, whose signature
// is over the bytes themselves. Never copied into memory whole.
tl::expected<std::string, std::string> verify_minisign_file(std::string_view public_key_base64,
                                                            std::string_view signature_base64, int fd,
                                                            std::uint64_t size);

// The trusted comment alone, checked against its global signature: what a
// signature says can be read before the package it signs has come.
tl::expected<std::string, std::string> minisign_trusted_comment(std::string_view public_key_base64,
                                                                std::string_view signature_base64);

}  // namespace qor::desktop
