#pragma once

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"

namespace qor::desktop {

// Reads a command's named arguments from its argument object, with the texts
// the page gets when one is missing or does not decode:
//   "command window_focus missing required key label"
//   "invalid args `abort` for command `stage_upload_finish`: invalid type: null, expected a boolean"
// Values decode by the record layer's request rules; a record type T needs
// its json::Codec<T> instantiated (bool, text, f64, i64, u32, UUID and raw
// values are, by args.cpp).
class ArgReader {
 public:
  ArgReader(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  template <class T>
  tl::expected<T, std::string> required(std::string_view key) const {
    const json::Value* value = args_.find(key);
    if (value == nullptr) return tl::unexpected(missing(key));
    return decode<T>(key, *value);
  }

  // A key that is missing or null gives nullopt.
  template <class T>
  tl::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const json::Value* value = args_.find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    auto decoded = decode<T>(key, *value);
    if (!decoded) return tl::unexpected(std::move(decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
  const json::Value& object() const noexcept { return args_; }

 private:
  template <class T>
  tl::expected<T, std::string> decode(std::string_view key, const json::Value& value) const {
    auto decoded = json::from_request<T>(value);
    if (!decoded) return tl::unexpected(invalid(key, decoded.error().text()));
    return std::move(*decoded);
  }

  std::string_view command_;
  const json::Value& args_;
};

}  // namespace qor::desktop

namespace qor::json {
extern template struct Codec<bool>;
extern template struct Codec<std::string>;
extern template struct Codec<double>;
extern template struct Codec<std::int64_t>;
extern template struct Codec<std::uint32_t>;
extern template struct Codec<Uuid>;
extern template struct Codec<Value>;
}  // namespace qor::json
