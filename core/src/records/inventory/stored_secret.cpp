#include "qor/inventory/stored_secret.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {
namespace {

std::optional<SecretBuffer> clone_optional(const std::optional<SecretBuffer>& text) {
  if (!text) return std::nullopt;
  return text->clone();
}

void wipe_optional(std::optional<SecretBuffer>& text) noexcept {
  if (text) text->reset();
}

std::size_t optional_size(const std::optional<SecretBuffer>& text) noexcept { return text ? text->size() : 0; }

}  // namespace

std::string_view credential_kind_name(CredentialKind kind) noexcept {
  return json_enum_names(CredentialKind{})[static_cast<std::size_t>(kind)];
}

StoredSecret StoredSecret::clone() const {
  struct Cloner {
    StoredSecret operator()(const StoredPassword& s) const { return {StoredPassword{s.password.clone()}}; }
    StoredSecret operator()(const StoredPrivateKey& s) const {
      return {StoredPrivateKey{s.key_text.clone(), clone_optional(s.passphrase), clone_optional(s.certificate)}};
    }
    StoredSecret operator()(const StoredKeyFile& s) const {
      return {StoredKeyFile{s.path.clone(), clone_optional(s.passphrase), clone_optional(s.certificate_path)}};
    }
    StoredSecret operator()(const StoredAgent& s) const { return {StoredAgent{clone_optional(s.fingerprint)}}; }
  };
  return std::visit(Cloner{}, kind);
}

std::size_t StoredSecret::text_bytes() const noexcept {
  struct Counter {
    std::size_t operator()(const StoredPassword& s) const noexcept { return s.password.size(); }
    std::size_t operator()(const StoredPrivateKey& s) const noexcept {
      return s.key_text.size() + optional_size(s.passphrase) + optional_size(s.certificate);
    }
    std::size_t operator()(const StoredKeyFile& s) const noexcept {
      return s.path.size() + optional_size(s.passphrase) + optional_size(s.certificate_path);
    }
    std::size_t operator()(const StoredAgent& s) const noexcept { return optional_size(s.fingerprint); }
  };
  return std::visit(Counter{}, kind);
}

void StoredSecret::wipe() noexcept {
  struct Wiper {
    void operator()(StoredPassword& s) const noexcept { s.password.reset(); }
    void operator()(StoredPrivateKey& s) const noexcept {
      s.key_text.reset();
      wipe_optional(s.passphrase);
      wipe_optional(s.certificate);
    }
    void operator()(StoredKeyFile& s) const noexcept {
      s.path.reset();
      wipe_optional(s.passphrase);
      wipe_optional(s.certificate_path);
    }
    void operator()(StoredAgent& s) const noexcept { wipe_optional(s.fingerprint); }
  };
  std::visit(Wiper{}, kind);
}

}  // namespace qor

template struct qor::json::Codec<qor::StoredSecret>;
