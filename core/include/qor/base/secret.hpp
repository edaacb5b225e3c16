#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qor {

// Holds a password, passphrase, private key or data key. The whole capacity
// is wiped when the buffer is dropped, cleared or grows, so no copy of the
// secret survives in freed memory. Move-only on purpose: every copy of a
// secret should be a deliberate `clone()`.
class SecretBuffer {
 public:
  SecretBuffer() noexcept = default;
  explicit SecretBuffer(std::span<const std::byte> bytes);
  explicit SecretBuffer(std::string_view text);
  // Takes the text and wipes the source string, for secrets that arrive in a
  // std::string (a decoded request, a read file).
  static SecretBuffer take(std::string& text);

  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer();

  SecretBuffer clone() const;

  std::byte* data() noexcept { return data_; }
  const std::byte* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }
  std::span<std::byte> bytes() noexcept { return {data_, size_}; }
  // The content as text, valid while the buffer lives and is not changed.
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_), size_};
  }

  void append(std::span<const std::byte> bytes);
  void append(std::string_view text);
  void push_back(std::byte b);
  // Grows or shrinks the content; new bytes are zero.
  void resize(std::size_t size);
  void reserve(std::size_t capacity);
  // Wipes the content and keeps the memory for reuse.
  void clear() noexcept;
  // Wipes and frees everything.
  void reset() noexcept;

  // Constant-time comparison of the contents.
  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept;

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites memory so the compiler cannot drop the write as dead.
void secure_wipe(void* data, std::size_t size) noexcept;
// Wipes the whole capacity of a string that held a secret, then empties it.
void secure_wipe(std::string& text) noexcept;

}  // namespace qor
