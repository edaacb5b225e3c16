#include "qor/key_formats/key_import.hpp"

#include "qor/base/text.hpp"
#include "qor/key_formats/certificate.hpp"
#include "qor/key_formats/key_files.hpp"
#include "qor/key_formats/key_material.hpp"
#include "key_formats/keys_internal.hpp"

namespace qor {
namespace {

// A passphrase counts when it is given and not empty.
std::optional<SecretBuffer> present(const std::optional<SecretBuffer>& passphrase) {
  if (!passphrase || passphrase->empty()) return std::nullopt;
  return passphrase->clone();
}

// Certificates, certificate paths and fingerprints count when something is
// left after trimming; they are kept untrimmed.
template <class Text>
bool has_text(const std::optional<Text>& text) {
  if (!text) return false;
  if constexpr (std::is_same_v<Text, SecretBuffer>) {
    return !trim_white_space(text->view()).empty();
  } else {
    return !trim_white_space(*text).empty();
  }
}

tl::expected<SecretBuffer, CoreError> read_file_for_import(std::string_view entered) {
  const std::filesystem::path path = expand_home(entered);
  auto text = read_key_file(path);
  if (!text) return refuse("cannot read " + path.string() + ": " + text.error());
  return std::move(*text);
}

void describe_public_key(CredentialKeyFields& fields, const tl::expected<PublicKeyInfo, CoreError>& info) {
  if (!info) return;  // the key is kept all the same; only its description is missing
  fields.public_key = info->openssh;
  fields.key_type = info->algorithm;
  fields.key_bits = info->bits;
}

// A key kept in the store: pasted text, or the text of a file read once.
tl::expected<ImportedSecret, CoreError> import_key_text(SecretBuffer key_text,
                                                        const std::optional<SecretBuffer>& given_passphrase,
                                                        std::optional<SecretBuffer> certificate) {
  std::optional<SecretBuffer> passphrase = present(given_passphrase);
  auto summary = key_summary(key_text.view(), view_of(passphrase));
  if (!summary) return tl::unexpected(std::move(summary.error()));
  if (!has_text(certificate)) certificate.reset();
  if (certificate) {
    auto parsed = parse_certificate(certificate->view());
    if (!parsed) return refuse("the certificate could not be read: " + parsed.error());
  }
  ImportedSecret out;
  out.fields.key_summary = std::move(*summary);
  out.fields.has_passphrase = passphrase.has_value();
  out.fields.has_certificate = certificate.has_value();
  describe_public_key(out.fields, read_key_text(key_text.view(), view_of(passphrase)));
  out.secret = StoredSecret{StoredPrivateKey{std::move(key_text), std::move(passphrase), std::move(certificate)}};
  return out;
}

tl::expected<ImportedSecret, CoreError> import_key_file(const SecretInputKeyFile& input) {
  std::optional<SecretBuffer> passphrase = present(input.passphrase);
  auto text = read_file_for_import(input.path);
  if (!text) return tl::unexpected(std::move(text.error()));
  ImportedSecret out;
  auto summary = key_summary(text->view(), view_of(passphrase));
  if (summary) {
    out.fields.key_summary = std::move(*summary);
  } else if (passphrase || summary.error().message().find("encrypted") == std::string::npos) {
    return tl::unexpected(std::move(summary.error()));
  }
  // Otherwise an encrypted key without its passphrase: that is asked for
  // at login.
  std::optional<SecretBuffer> certificate_path;
  if (has_text(input.certificate_path)) certificate_path = SecretBuffer(*input.certificate_path);
  out.fields.key_path = input.path;
  out.fields.has_passphrase = passphrase.has_value();
  out.fields.has_certificate = certificate_path.has_value();
  out.secret =
      StoredSecret{StoredKeyFile{SecretBuffer(input.path), std::move(passphrase), std::move(certificate_path)}};
  describe_public_key(out.fields, secret_public_key(out.secret));
  return out;
}

}  // namespace

tl::expected<ImportedSecret, CoreError> import_credential_secret(const CredentialSecretInput& input) {
  struct Visitor {
    tl::expected<ImportedSecret, CoreError> operator()(const SecretInputPassword& in) const {
      if (in.password.empty()) return refuse("the password is empty");
      return ImportedSecret{StoredSecret{StoredPassword{in.password.clone()}}, {}};
    }
    tl::expected<ImportedSecret, CoreError> operator()(const SecretInputPrivateKey& in) const {
      std::optional<SecretBuffer> certificate;
      if (in.certificate) certificate = in.certificate->clone();
      return import_key_text(in.key_text.clone(), in.passphrase, std::move(certificate));
    }
    tl::expected<ImportedSecret, CoreError> operator()(const SecretInputPrivateKeyFromFile& in) const {
      auto text = read_file_for_import(in.path);
      if (!text) return tl::unexpected(std::move(text.error()));
      std::optional<SecretBuffer> certificate;
      if (has_text(in.certificate_path)) {
        auto read = read_file_for_import(*in.certificate_path);
        if (!read) return tl::unexpected(std::move(read.error()));
        certificate = std::move(*read);
      } else if (auto beside = read_key_file(expand_home(in.path).string() + "-cert.pub")) {
        certificate = std::move(*beside);
      }
      return import_key_text(std::move(*text), in.passphrase, std::move(certificate));
    }
    tl::expected<ImportedSecret, CoreError> operator()(const SecretInputKeyFile& in) const {
      return import_key_file(in);
    }
    tl::expected<ImportedSecret, CoreError> operator()(const SecretInputAgent& in) const {
      ImportedSecret out{StoredSecret{StoredAgent{}}, {}};
      if (has_text(in.fingerprint)) {
        std::get<StoredAgent>(out.secret.kind).fingerprint = SecretBuffer(*in.fingerprint);
        out.fields.agent_fingerprint = *in.fingerprint;
      }
      return out;
    }
  };
  return std::visit(Visitor{}, input.kind);
}

}  // namespace qor
