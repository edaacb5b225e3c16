#include "qor/key_formats/certificate.hpp"

#include <libssh/libssh.h>

#include "encoding.hpp"
#include "keys_internal.hpp"
#include "qor/base/secret.hpp"
#include "qor/base/text.hpp"
#include "qor/key_formats/private_key.hpp"

namespace qor {

tl::expected<PublicKey, std::string> parse_certificate(std::string_view text) {
  if (text.size() > kMaxKeyTextBytes) {
    return tl::unexpected("the certificate is too large: " + std::to_string(text.size()) + " bytes");
  }
  const std::string_view line = trim_white_space(text);
  if (line.find('\n') != std::string_view::npos) return tl::unexpected(std::string("a certificate is one line"));
  auto certificate = parse_public_key_line(line);
  if (!certificate) return certificate;
  if (!is_certificate_type(certificate->algorithm)) {
    return tl::unexpected("not an OpenSSH certificate (the line holds a " + certificate->algorithm + " key)");
  }
  // The SSH library must take it too: it is what presents it at login.
  const std::string type = certificate->algorithm;
  const std::string encoded = keys_detail::base64_encode(certificate->blob);
  keys_detail::ensure_library();
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_cert_base64(encoded.c_str(), ssh_key_type_from_name(type.c_str()), &key);
  if (key != nullptr) ssh_key_free(key);
  if (rc != SSH_OK) return tl::unexpected("certificates of the type " + type + " are not supported");
  return certificate;
}

}  // namespace qor
