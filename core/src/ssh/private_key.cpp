#include "qor/ssh/private_key.hpp"

#include "ssh/private_key_impl.hpp"
#include "ssh/session_core.hpp"

namespace qor {

tl::expected<PrivateKey, std::string> PrivateKey::decode(const SecretBuffer& text, const SecretBuffer* passphrase) {
  ensure_libssh_thread();
  // The library's copies of the text and of the decoded bytes are wiped as
  // it frees them.
  const FreedMemoryWipe wipe;
  SecretBuffer terminated = text.clone();
  terminated.push_back(std::byte{0});
  SecretBuffer phrase;
  if (passphrase != nullptr) {
    phrase = passphrase->clone();
    phrase.push_back(std::byte{0});
  }
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(reinterpret_cast<const char*>(terminated.data()),
                                               passphrase != nullptr ? reinterpret_cast<const char*>(phrase.data())
                                                                     : nullptr,
                                               nullptr, nullptr, &key);
  if (rc != SSH_OK || key == nullptr) {
    if (key != nullptr) ssh_key_free(key);
    return tl::make_unexpected(std::string(rc == SSH_EOF ? "the key could not be read" : "the key could not be decoded"));
  }
  auto impl = std::make_shared<Impl>();
  impl->key = key;
  return PrivateKey(std::move(impl));
}

std::string PrivateKey::public_key() const {
  char* b64 = nullptr;
  std::string out;
  if (ssh_pki_export_pubkey_base64(impl_->key, &b64) == SSH_OK && b64 != nullptr) {
    const char* type = ssh_key_type_to_char(ssh_key_type(impl_->key));
    out = std::string(type != nullptr ? type : "") + " " + b64;
    ssh_string_free_char(b64);
  }
  return out;
}

}  // namespace qor
