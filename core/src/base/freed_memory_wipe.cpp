#include "qor/base/freed_memory_wipe.hpp"

#include <malloc.h>
#include <openssl/crypto.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The link option -Wl,--wrap=free,--wrap=realloc (set on the SSH library's
// target) sends every call of free and realloc made by code linked into the
// program, the SSH library included, to these two; __real_* are the C
// library's own.
extern "C" {
void __real_free(void* block);
void* __real_realloc(void* block, std::size_t size);

namespace {
// How many scopes are open on this thread. Constant-initialised, so reading
// it from free needs no set-up, even while a thread ends.
thread_local unsigned wipe_depth = 0;
}  // namespace

void __wrap_free(void* block) {
  if (block != nullptr && wipe_depth > 0) sodium_memzero(block, malloc_usable_size(block));
  __real_free(block);
}

namespace {
// Moved by hand, so that the old block is wiped before it is given back.
void* wiping_realloc(void* block, std::size_t size) {
  const std::size_t old_size = malloc_usable_size(block);
  void* moved = nullptr;
  if (size != 0) {
    moved = std::malloc(size);
    if (moved == nullptr) return nullptr;  // the old block stays, as with realloc
    std::memcpy(moved, block, std::min(old_size, size));
  }
  sodium_memzero(block, old_size);
  __real_free(block);
  return moved;
}
}  // namespace

void* __wrap_realloc(void* block, std::size_t size) {
  if (block == nullptr || wipe_depth == 0) return __real_realloc(block, size);
  return wiping_realloc(block, size);
}
}

namespace {

// OpenSSL is linked as a shared library, so the link option above does not
// reach its frees, and it frees key bytes without wiping them on every
// thread and at any time: the DER encoding of a private key it writes or
// reads, the key object a signing context keeps, the buffers of a decoded
// PEM text. Its allocations are therefore routed through these functions,
// which wipe every block it gives back. That takes the allocator's usable
// size of the block; the cost is a memset per freed block, small beside the
// cryptography that allocated it.
void* crypto_malloc(std::size_t size, const char* /*file*/, int /*line*/) { return std::malloc(size); }

void* crypto_realloc(void* block, std::size_t size, const char* /*file*/, int /*line*/) {
  if (block == nullptr) return std::malloc(size);
  return wiping_realloc(block, size);
}

void crypto_free(void* block, const char* /*file*/, int /*line*/) {
  if (block == nullptr) return;
  sodium_memzero(block, malloc_usable_size(block));
  __real_free(block);
}

// OpenSSL takes the functions only before it has allocated anything, so they
// are set while the program loads, before main and its first use.
bool crypto_frees_routed = false;

__attribute__((constructor)) void route_crypto_frees() {
  crypto_frees_routed = CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free) == 1;
}

}  // namespace

namespace qor {

FreedMemoryWipe::FreedMemoryWipe() noexcept { ++wipe_depth; }

FreedMemoryWipe::~FreedMemoryWipe() { --wipe_depth; }

bool openssl_frees_are_wiped() noexcept { return crypto_frees_routed; }

}  // namespace qor
