#pragma once

// The SSH library copies a key's text and its decoded bytes into scratch
// buffers of its own (the base64 body without line breaks, a duplicate of
// it to decode, growing buffers of decoded bytes) and frees them without
// wiping. Its free and realloc calls are routed through the engine (the
// link wraps them), and while a FreedMemoryWipe lives on a thread, every
// block that thread frees or moves through them is wiped first: hold one
// around each call that reads, writes or drops a private key. Other
// threads, and this thread outside a scope, free as usual.
//
// OpenSSL's frees are wiped always, on every thread: its allocation
// functions are set to wiping ones as the program loads.

namespace qor {

class FreedMemoryWipe {
 public:
  FreedMemoryWipe() noexcept;
  ~FreedMemoryWipe();
  FreedMemoryWipe(const FreedMemoryWipe&) = delete;
  FreedMemoryWipe& operator=(const FreedMemoryWipe&) = delete;
};

// Whether OpenSSL took the wiping allocation functions; it refuses them once
// it has allocated, which code that runs before this program's start could
// have made it do.
bool openssl_frees_are_wiped() noexcept;

}  // namespace qor
