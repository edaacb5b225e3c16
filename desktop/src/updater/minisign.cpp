#include "updater/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace qor::desktop {
namespace {

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The decoded text of a base64 file, as its lines.
std::optional<std::string> decoded_text(std::string_view base64) {
  auto bytes = from_base64(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// A key and a signature file, read and with the trusted comment checked.
struct ReadSignature {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> signature;
  std::string comment;
};

tl::expected<ReadSignature, std::string> read_signature(std::string_view public_key_base64,
                                                        std::string_view signature_base64) {
  if (sodium_init() < 0) return tl::unexpected(std::string("the signature library did not start"));
  const auto key_text = decoded_text(public_key_base64);
  if (!key_text) return tl::unexpected(std::string("the update public key is not base64"));
  const auto key_lines = lines_of(*key_text);
  if (key_lines.size() < 2) return tl::unexpected(std::string("the update public key is not a minisign key"));
  auto key = from_base64(key_lines[1]);
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return tl::unexpected(std::string("the update public key is not a minisign key"));
  }

  const auto sig_text = decoded_text(signature_base64);
  if (!sig_text) return tl::unexpected(std::string("the signature is not base64"));
  const auto sig_lines = lines_of(*sig_text);
  if (sig_lines.size() < 4 || sig_lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return tl::unexpected(std::string("the signature is not a minisign signature"));
  }
  auto sig = from_base64(sig_lines[1]);
  const auto global = from_base64(sig_lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return tl::unexpected(std::string("the signature is not a minisign signature"));
  }
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0) {
    return tl::unexpected(std::string("the package was signed with another key"));
  }
  if (!((*sig)[0] == 'E' && ((*sig)[1] == 'D' || (*sig)[1] == 'd'))) {
    return tl::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  // The trusted comment is signed too, with the signature it follows.
  const std::string_view comment = sig_lines[2].substr(kTrustedPrefix.size());
  std::vector<std::uint8_t> signed_comment(sig->data() + 10, sig->data() + 10 + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key->data() + 10) !=
      0) {
    return tl::unexpected(std::string("the signature's trusted comment does not match the update public key"));
  }
  return ReadSignature{std::move(*key), std::move(*sig), std::string(comment)};
}

}  // namespace

tl::expected<std::string, std::string> minisign_trusted_comment(std::string_view public_key_base64,
                                                                std::string_view signature_base64) {
  auto read = read_signature(public_key_base64, signature_base64);
  if (!read) return tl::unexpected(read.error());
  return std::move(read->comment);
}

namespace {

constexpr std::string_view kMismatch = "the package's signature does not match the update public key";

// The read signature over what it signs: the BLAKE2b-512 hash of the
// package for the pre-hashed form, the package itself for the plain one.
tl::expected<std::string, std::string> check_signed(ReadSignature& read, std::span<const std::uint8_t> signed_bytes) {
  if (crypto_sign_verify_detached(read.signature.data() + 10, signed_bytes.data(), signed_bytes.size(),
                                  read.key.data() + 10) != 0) {
    return tl::unexpected(std::string(kMismatch));
  }
  return std::move(read.comment);
}

bool prehashed(const ReadSignature& read) { return read.signature[1] == 'D'; }

// Fills the buffer from the file at `offset`; false when the file ends or
// cannot be read first.
bool read_at(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

tl::expected<std::string, std::string> verify_minisign(std::string_view public_key_base64,
                                                       std::string_view signature_base64,
                                                       std::span<const std::uint8_t> message) {
  auto read = read_signature(public_key_base64, signature_base64);
  if (!read) return tl::unexpected(read.error());
  if (!prehashed(*read)) return check_signed(*read, message);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
  return check_signed(*read, hash);
}

tl::expected<std::string, std::string> verify_minisign_file(std::string_view public_key_base64,
                                                            std::string_view signature_base64, int fd,
                                                            std::uint64_t size) {
  auto read = read_signature(public_key_base64, signature_base64);
  if (!read) return tl::unexpected(read.error());
  const std::string unreadable = "the package cannot be read back";
  if (!prehashed(*read)) {
    if (size == 0) return check_signed(*read, {});
    if (size > SIZE_MAX) return tl::unexpected(unreadable);
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return tl::unexpected(unreadable + ": " + std::strerror(errno));
    auto checked = check_signed(*read, {static_cast<const std::uint8_t*>(mapped), static_cast<std::size_t>(size)});
    ::munmap(mapped, static_cast<std::size_t>(size));
    return checked;
  }
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::uint8_t> piece(kPiece);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
    if (!read_at(fd, piece.data(), want, at)) return tl::unexpected(unreadable);
    crypto_generichash_update(&state, piece.data(), want);
    at += want;
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signed(*read, hash);
}

}  // namespace qor::desktop
