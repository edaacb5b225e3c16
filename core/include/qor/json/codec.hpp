#pragma once

// Reading and writing records on the three routes, without the machinery
// that builds the readers: a record's .cpp includes record_impl.hpp and
// instantiates `template struct json::Codec<Record>;`, its header declares
// `extern template struct json::Codec<Record>;`, and every other file calls
// the functions below with this light header only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qor/json/error.hpp"
#include "qor/json/writer.hpp"

namespace qor {
class SecretBuffer;
class Uuid;
}  // namespace qor

namespace qor::json {

class Value;
class TextReader;

// Where a record read from a parsed value came from; the text route reads
// from a TextReader instead.
enum class Route : std::uint8_t {
  // The members of a request, read whole first: repeated keys reach the
  // readers, one-key enumeration objects may hold {}, tags may be indexes.
  Request,
  // Records of a document parsed in full (backups, stored documents): the
  // value route.
  Document,
};

// The reader and writer of one type. `read` fills a default-constructed
// `out` (defaulted fields keep what construction gave them); on failure the
// caller drops `out`. Specialize it for a type whose JSON form no
// declaration can express.
template <class T>
struct Codec {
  static Status read(T& out, const Value& in, Route route);
  static Status read(T& out, TextReader& in);
  static void write(Writer& out, const T& value);
};

// Compiled once in the library, so that scalar fields and values read and
// write without record_impl.hpp.
extern template struct Codec<bool>;
extern template struct Codec<std::int32_t>;
extern template struct Codec<std::int64_t>;
extern template struct Codec<std::uint16_t>;
extern template struct Codec<std::uint32_t>;
extern template struct Codec<std::uint64_t>;
extern template struct Codec<float>;
extern template struct Codec<double>;
extern template struct Codec<std::string>;
extern template struct Codec<SecretBuffer>;
extern template struct Codec<Uuid>;
extern template struct Codec<Value>;

namespace detail {
using TextReadFn = Status (*)(void* out, TextReader& in);
// Reads one whole text (only white space may follow the value); every
// failure carries its place.
Status read_whole_text(std::string_view text, std::size_t max_bytes, TextReadFn read, void* out);
}  // namespace detail

template <class T>
Result<T> from_request(const Value& value) {
  T out{};
  if (auto status = Codec<T>::read(out, value, Route::Request); !status) return fail(std::move(status.error()));
  return out;
}

template <class T>
Result<T> from_document(const Value& value) {
  T out{};
  if (auto status = Codec<T>::read(out, value, Route::Document); !status) return fail(std::move(status.error()));
  return out;
}

// Stored text (vault file, settings rows, secrets): failures end with
// " at line L column C".
template <class T>
Result<T> from_text(std::string_view text, std::size_t max_bytes = kDefaultMaxBytes) {
  T out{};
  auto read = [](void* target, TextReader& in) { return Codec<T>::read(*static_cast<T*>(target), in); };
  if (auto status = detail::read_whole_text(text, max_bytes, read, &out); !status) {
    return fail(std::move(status.error()));
  }
  return out;
}

template <class T>
void write(Writer& out, const T& value) {
  Codec<T>::write(out, value);
}

template <class T>
std::string to_json(const T& value, Layout layout = Layout::Compact) {
  std::string text;
  Writer out(text, layout);
  Codec<T>::write(out, value);
  return text;
}

}  // namespace qor::json
