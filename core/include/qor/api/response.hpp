#pragma once

// A successful reply: its kind and, for every kind but `unit`, its value.
// The reply is held as its finished text, {"kind":…,"value":…}, with the
// value written once by its owner's writer, so it travels to the interface
// without being written or copied again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qor/base/core_error.hpp"
#include "qor/json/codec.hpp"

namespace qor::api {

enum class ResponseKind : std::uint8_t {
#define QOR_RESPONSE_KIND(name, text) name,
#include "qor/api/response_kinds.def"
#undef QOR_RESPONSE_KIND
};

inline constexpr std::size_t kResponseKindCount = 0
#define QOR_RESPONSE_KIND(name, text) +1
#include "qor/api/response_kinds.def"
#undef QOR_RESPONSE_KIND
    ;

inline constexpr std::array<std::string_view, kResponseKindCount> kResponseKindNames = {
#define QOR_RESPONSE_KIND(name, text) std::string_view(text),
#include "qor/api/response_kinds.def"
#undef QOR_RESPONSE_KIND
};

constexpr std::string_view response_kind_name(ResponseKind kind) {
  return kResponseKindNames[static_cast<std::size_t>(kind)];
}

class Response {
 public:
  static Response unit() { return Response(ResponseKind::Unit); }
  // A kind with a value: the value written by its own writer (a record, a
  // list of records, a string, or an optional that writes null when empty).
  // It is written straight after the reply's opening, where the handler
  // runs (often the blocking pool), so that writing the reply later is a
  // move and not a copy of what may be megabytes.
  // `expected_bytes`, when the caller can tell the size, is room made up
  // front: a reply of megabytes then grows no buffer (each growth a copy of
  // all written so far, and fresh pages to fault in).
  template <class T>
  static Response of(ResponseKind kind, const T& value, std::size_t expected_bytes = 0) {
    Response response(kind);
    response.text_.reserve(response.text_.size() + expected_bytes + 1);
    json::Writer out(response.text_);
    json::write(out, value);
    response.text_ += '}';
    return response;
  }
  // A value already written as compact JSON.
  static Response of_json(ResponseKind kind, std::string_view value_json) {
    Response response(kind);
    response.text_ += value_json;
    response.text_ += '}';
    return response;
  }

  ResponseKind kind() const noexcept { return kind_; }
  // The value's compact JSON text; empty for `unit`.
  std::string_view value_json() const noexcept;

 private:
  friend std::string response_to_json(Response&& response);
  // Writes the opening: {"kind":"…","value": or, for `unit`, the whole reply.
  explicit Response(ResponseKind kind);
  ResponseKind kind_;
  std::string text_;
  std::size_t value_at_ = 0;
};

// {"kind":"…","value":…}, or {"kind":"unit"}: compact, kind first.
std::string response_to_json(Response&& response);
// {"code":"…","message":"…"}
std::string api_error_to_json(const ApiError& error);

}  // namespace qor::api
