#include "qor/json/value.hpp"

#include <cstdlib>
#include <cstring>

#include "qor/base/secret.hpp"
#include "qor/json/text_reader.hpp"
#include "qor/json/writer.hpp"

namespace qor::json {
namespace {

char* copy_bytes(std::string_view s) {
  if (s.size() > kMaxStringBytes) std::abort();  // parse refuses such texts first
  if (s.empty()) return nullptr;
  char* bytes = new char[s.size()];
  std::memcpy(bytes, s.data(), s.size());
  return bytes;
}

}  // namespace

void write_value(Writer& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: out.null(); break;
    case Value::Kind::Bool: out.boolean(value.as_bool()); break;
    case Value::Kind::Unsigned: out.unsigned_integer(value.as_unsigned()); break;
    case Value::Kind::Signed: out.integer(value.as_signed()); break;
    case Value::Kind::Float: out.number(value.as_float()); break;
    case Value::Kind::String: out.string(value.as_string()); break;
    case Value::Kind::Array:
      out.begin_array();
      for (const Value& element : value.as_array()) write_value(out, element);
      out.end_array();
      break;
    case Value::Kind::Object:
      out.begin_object();
      for (const Value::Member& member : value.as_object()) {
        out.key(member.key);
        write_value(out, member.value);
      }
      out.end_object();
      break;
  }
}

Value::Value(std::string_view s) : kind_(Kind::String), size_(static_cast<std::uint32_t>(s.size())), u_(0) {
  s_ = copy_bytes(s);
}

Value::Value(Array elements) : kind_(Kind::Array), size_(0), u_(0) { a_ = new Array(std::move(elements)); }

Value::Value(Object members) : kind_(Kind::Object), size_(0), u_(0) { o_ = new Object(std::move(members)); }

Value::Value(const Value& other) : kind_(other.kind_), size_(other.size_), u_(other.u_) {
  switch (kind_) {
    case Kind::String: s_ = copy_bytes(other.as_string()); break;
    case Kind::Array: a_ = new Array(*other.a_); break;
    case Kind::Object: o_ = new Object(*other.o_); break;
    default: break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    kind_ = other.kind_;
    size_ = other.size_;
    u_ = other.u_;
    other.kind_ = Kind::Null;
    other.u_ = 0;
  }
  return *this;
}

void Value::release() noexcept {
  switch (kind_) {
    case Kind::String:
      if (s_ != nullptr) {
        secure_wipe(s_, size_);
        delete[] s_;
      }
      break;
    case Kind::Array: delete a_; break;
    case Kind::Object: delete o_; break;
    default: break;
  }
  kind_ = Kind::Null;
  u_ = 0;
}

double Value::to_double() const noexcept {
  switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Signed: return static_cast<double>(i_);
    case Kind::Float: return f_;
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::Object) return nullptr;
  for (const Member& member : *o_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.b_ == b.b_;
    case Value::Kind::Unsigned: return a.u_ == b.u_;
    case Value::Kind::Signed: return a.i_ == b.i_;
    case Value::Kind::Float: return a.f_ == b.f_;
    case Value::Kind::String: return a.as_string() == b.as_string();
    case Value::Kind::Array: return *a.a_ == *b.a_;
    case Value::Kind::Object: return *a.o_ == *b.o_;
  }
  return false;
}

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  if (text.size() > options.max_bytes || text.size() > kMaxStringBytes) {
    return fail(Error("the JSON text is too large: " + std::to_string(text.size()) + " bytes, at most " +
                      std::to_string(std::min(options.max_bytes, kMaxStringBytes)) + " are read"));
  }
  TextReader reader(text);
  reader.limit_value_bytes(options.max_value_bytes);
  Value value;
  if (auto status = reader.read_value(value, options.duplicates, options.sort_keys); !status) {
    return fail(std::move(status.error()));
  }
  if (auto status = reader.finish(); !status) return fail(std::move(status.error()));
  return value;
}

Result<Value> parse_request(std::string_view text) { return parse(text, ParseOptions{Duplicates::Keep}); }

Result<Value> parse_document(std::string_view text) { return parse(text, ParseOptions{Duplicates::LastWins}); }

std::string to_string(const Value& value, bool indented) {
  std::string text;
  Writer out(text, indented ? Layout::Indented : Layout::Compact);
  write_value(out, value);
  return text;
}

}  // namespace qor::json
