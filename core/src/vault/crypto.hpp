#pragma once

// libsodium set-up and the random source shared by the vault's files.

#include <sodium.h>

#include <cstddef>
#include <span>

namespace qor::vault_detail {

inline void ensure_sodium() { [[maybe_unused]] static const bool ready = sodium_init() >= 0; }

inline void random_bytes(std::span<std::byte> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

inline const unsigned char* uc(const std::byte* p) { return reinterpret_cast<const unsigned char*>(p); }
inline unsigned char* uc(std::byte* p) { return reinterpret_cast<unsigned char*>(p); }

}  // namespace qor::vault_detail
