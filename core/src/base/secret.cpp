#include "qor/base/secret.hpp"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace qor {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) sodium_memzero(data, size);
}

void secure_wipe(std::string& text) noexcept {
  // The whole capacity: a shorter secret may have overwritten a longer one.
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
}

SecretBuffer::SecretBuffer(std::span<const std::byte> bytes) { append(bytes); }

SecretBuffer::SecretBuffer(std::string_view text) { append(text); }

SecretBuffer SecretBuffer::take(std::string& text) {
  SecretBuffer out(std::string_view{text});
  secure_wipe(text);
  return out;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBuffer::~SecretBuffer() { reset(); }

SecretBuffer SecretBuffer::clone() const { return SecretBuffer(bytes()); }

void SecretBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Never realloc: the old block would be freed with the secret still in it.
  auto* fresh = static_cast<std::byte*>(::operator new(capacity));
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  std::memset(fresh + size_, 0, capacity - size_);
  if (data_ != nullptr) {
    secure_wipe(data_, capacity_);
    ::operator delete(data_);
  }
  data_ = fresh;
  capacity_ = capacity;
}

void SecretBuffer::append(std::span<const std::byte> bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    reserve(std::max(size_ + bytes.size(), capacity_ * 2));
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBuffer::append(std::string_view text) {
  append(std::as_bytes(std::span{text.data(), text.size()}));
}

void SecretBuffer::push_back(std::byte b) { append(std::span{&b, 1}); }

void SecretBuffer::resize(std::size_t size) {
  if (size > capacity_) reserve(size);
  if (size < size_) {
    secure_wipe(data_ + size, size_ - size);
  } else if (size > size_) {
    std::memset(data_ + size_, 0, size - size_);
  }
  size_ = size;
}

void SecretBuffer::clear() noexcept {
  secure_wipe(data_, capacity_);
  size_ = 0;
}

void SecretBuffer::reset() noexcept {
  if (data_ != nullptr) {
    secure_wipe(data_, capacity_);
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept {
  if (a.size_ != b.size_) return false;
  if (a.size_ == 0) return true;
  return sodium_memcmp(a.data_, b.data_, a.size_) == 0;
}

}  // namespace qor
