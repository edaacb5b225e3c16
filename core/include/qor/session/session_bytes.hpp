#pragma once

// An immutable, reference-counted run of bytes. Terminal output is handed
// to the replay buffer, the session log and every attached view as one of
// these, and typed input travels to a session's task the same way: copies
// share the one buffer instead of copying its bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qor/base/secret.hpp"

namespace qor {

class SharedBytes {
 public:
  // No bytes.
  SharedBytes() = default;
  // Takes the bytes over without copying them.
  explicit SharedBytes(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  static SharedBytes copy_of(std::string_view bytes) { return SharedBytes(std::string(bytes)); }
  // For a secret typed on the user's behalf: the bytes are overwritten when
  // the last holder lets go, whether they were written or dropped.
  static SharedBytes wiped_on_release(std::string bytes) {
    SharedBytes out;
    out.bytes_ = std::shared_ptr<const std::string>(new std::string(std::move(bytes)), [](const std::string* text) {
      secure_wipe(*const_cast<std::string*>(text));
      delete text;
    });
    // A short text is copied out of its inline buffer, not moved.
    secure_wipe(bytes);
    return out;
  }
  static SharedBytes copy_of(std::span<const std::uint8_t> bytes) {
    return SharedBytes(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  std::size_t size() const noexcept { return bytes_ ? bytes_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept { return bytes_ ? bytes_->data() : nullptr; }
  std::string_view view() const noexcept { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(data()), size()};
  }

  // Equal bytes, whether shared or not.
  friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept { return a.view() == b.view(); }

  // Whether both hold the very same buffer (not merely equal bytes).
  bool shares_buffer_with(const SharedBytes& other) const noexcept {
    return bytes_ != nullptr && bytes_ == other.bytes_;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
};

// A chunk of terminal output, with the boundaries the SSH channel gave it.
using OutputChunk = SharedBytes;

}  // namespace qor
