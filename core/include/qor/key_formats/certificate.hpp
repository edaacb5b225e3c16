#pragma once

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "qor/key_formats/public_key.hpp"

namespace qor {

// Reads an OpenSSH certificate line ("<type>-cert-v01@openssh.com base64
// comment"), checking every field of the certificate; the message says what
// is wrong.
tl::expected<PublicKey, std::string> parse_certificate(std::string_view text);

}  // namespace qor
