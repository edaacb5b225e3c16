#include "openssh_container.hpp"

#include <sodium.h>

#include "encoding.hpp"
#include "qor/keys/byte_reader.hpp"

namespace qor::keys_detail {
namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kPlainBlock = 8;
constexpr std::size_t kLineWidth = 70;

tl::unexpected<std::string> container_damaged(std::string_view what) {
  return tl::unexpected("the key is damaged: " + std::string(what));
}

// Skips one key's private fields after its type name; false for a type
// whose fields are not known or that do not fit.
bool skip_private_fields(ByteReader& in, std::string_view type) {
  auto strings = [&](int n) {
    for (int i = 0; i < n; ++i) in.string();
  };
  if (type == "ssh-ed25519") {
    strings(2);
  } else if (type == "ssh-rsa") {
    strings(6);  // n, e, d, iqmp, p, q
  } else if (type == "ssh-dss") {
    strings(5);
  } else if (type.starts_with("ecdsa-sha2-")) {
    strings(3);  // curve, point, private scalar
  } else if (type == "sk-ecdsa-sha2-nistp256@openssh.com") {
    strings(3);  // curve, point, application
    in.u8();
    strings(2);  // key handle, reserved
  } else if (type == "sk-ssh-ed25519@openssh.com") {
    strings(2);  // public key, application
    in.u8();
    strings(2);
  } else {
    return false;
  }
  return !in.failed();
}

}  // namespace

std::optional<SecretBuffer> pem_body(std::string_view text, std::string_view begin, std::string_view end) {
  const std::size_t start = text.find(begin);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + begin.size();
  const std::size_t stop = text.find(end, body);
  if (stop == std::string_view::npos) return std::nullopt;
  return base64_decode(text.substr(body, stop - body));
}

tl::expected<OpensshContainer, std::string> parse_openssh_container(std::string_view text) {
  auto body = pem_body(text, kOpensshBegin, kOpensshEnd);
  if (!body) return container_damaged("its text is not the base64 of an OpenSSH key");
  ByteReader in(bytes_of(*body));
  auto magic = in.bytes(kMagic.size());
  if (!magic || text_of(*magic) != kMagic) return container_damaged("it does not start like an OpenSSH key");
  OpensshContainer out;
  auto cipher = in.text();
  auto kdf = in.text();
  auto kdf_options = in.string();
  auto count = in.u32();
  if (in.failed()) return container_damaged("its header ends early");
  out.cipher = std::string(*cipher);
  out.kdf = std::string(*kdf);
  if (*count != 1) return container_damaged("it holds " + std::to_string(*count) + " keys instead of one");
  auto public_blob = in.string();
  auto private_section = in.string();
  if (in.failed() || !in.at_end()) return container_damaged("its parts do not add up");
  out.public_blob.assign(public_blob->begin(), public_blob->end());
  out.private_section = SecretBuffer(std::as_bytes(*private_section));
  if (out.kdf == "bcrypt") {
    ByteReader options(*kdf_options);
    options.string();  // salt
    auto rounds = options.u32();
    if (!rounds || !options.at_end()) return container_damaged("its key derivation settings are unreadable");
    out.kdf_rounds = *rounds;
  }
  if (!out.encrypted() && out.private_section.size() % kPlainBlock != 0) return container_damaged("its private part is cut");
  return out;
}

std::optional<std::string> openssh_comment(const OpensshContainer& container) {
  if (container.encrypted()) return std::nullopt;
  ByteReader in(bytes_of(container.private_section));
  auto check1 = in.u32();
  auto check2 = in.u32();
  auto type = in.text();
  if (in.failed() || *check1 != *check2 || !skip_private_fields(in, *type)) return std::nullopt;
  auto comment = in.text();
  if (!comment) return std::nullopt;
  return std::string(*comment);
}

SecretBuffer build_openssh_text(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> private_fields,
                                std::string_view comment) {
  ensure_sodium();
  WireWriter section;
  const std::uint32_t check = randombytes_random();
  section.u32(check);
  section.u32(check);
  section.bytes(private_fields);
  section.string(comment);
  for (std::uint8_t pad = 1; section.buffer().size() % kPlainBlock != 0; ++pad) section.u8(pad);

  WireWriter file;
  file.bytes(bytes_of(kMagic));
  file.string("none");
  file.string("none");
  file.string("");
  file.u32(1);
  file.string(public_blob);
  file.string(section.view());

  // Base64 of private material goes straight into the wiping buffer.
  const std::size_t encoded_size = sodium_base64_encoded_len(file.buffer().size(), sodium_base64_VARIANT_ORIGINAL);
  SecretBuffer encoded;
  encoded.resize(encoded_size);
  sodium_bin2base64(reinterpret_cast<char*>(encoded.data()), encoded.size(), file.view().data(), file.view().size(),
                    sodium_base64_VARIANT_ORIGINAL);
  const std::string_view body(reinterpret_cast<const char*>(encoded.data()), encoded_size - 1);  // no NUL

  SecretBuffer text;
  text.reserve(kOpensshBegin.size() + kOpensshEnd.size() + body.size() + body.size() / kLineWidth + 4);
  text.append(kOpensshBegin);
  text.append("\n");
  for (std::size_t at = 0; at < body.size(); at += kLineWidth) {
    text.append(body.substr(at, kLineWidth));
    text.append("\n");
  }
  text.append(kOpensshEnd);
  text.append("\n");
  return text;
}

tl::expected<SecretBuffer, std::string> with_comment(std::string_view text, std::string_view comment) {
  auto container = parse_openssh_container(text);
  if (!container) return tl::unexpected(std::move(container.error()));
  if (container->encrypted()) return tl::unexpected(std::string("the key is encrypted"));
  ByteReader in(bytes_of(container->private_section));
  in.u32();
  in.u32();
  const std::span<const std::uint8_t> fields_start = in.rest();
  auto type = in.text();
  if (!type || !skip_private_fields(in, *type)) return tl::unexpected(std::string("the key's fields are unreadable"));
  const std::size_t fields_size = fields_start.size() - in.rest().size();
  return build_openssh_text(container->public_blob, fields_start.first(fields_size), comment);
}

}  // namespace qor::keys_detail
