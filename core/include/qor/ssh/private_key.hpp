#pragma once

// A decoded private key for public-key logins.

#include <tl/expected.hpp>

#include <memory>
#include <string>

#include "qor/base/secret.hpp"

namespace qor {

class PrivateKey {
 public:
  // Decodes an OpenSSH or PEM private key; the error is the library's text.
  static tl::expected<PrivateKey, std::string> decode(const SecretBuffer& text, const SecretBuffer* passphrase);

  // "type base64" of the public half.
  std::string public_key() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit PrivateKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace qor
