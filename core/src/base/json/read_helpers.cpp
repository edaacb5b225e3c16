// The parts of the record readers that do not depend on the record: scalar
// fields, enumeration names and tags, and the loops over a record's keys and
// elements, on parsed values and on text.
#include "qor/json/record_impl.hpp"

#include <cmath>

namespace qor::json::detail {
namespace {

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return errors::describe_unsigned(number.u);
    case Number::Kind::Signed: return errors::describe_signed(number.i);
    case Number::Kind::Float: return errors::describe_float(number.f);
  }
  return {};
}

bool number_of(const Value& in, Number& out) {
  switch (in.kind()) {
    case Value::Kind::Unsigned: out.kind = Number::Kind::Unsigned; out.u = in.as_unsigned(); return true;
    case Value::Kind::Signed: out.kind = Number::Kind::Signed; out.i = in.as_signed(); return true;
    case Value::Kind::Float: out.kind = Number::Kind::Float; out.f = in.as_float(); return true;
    default: return false;
  }
}

// Integers must fit the field; a number with a fraction or an exponent is
// never an integer, not even 1.0.
Status unsigned_from(std::uint64_t& out, const Number& number, std::uint64_t max, std::string_view width) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      if (number.u > max) return fail(errors::invalid_value(describe_number(number), width));
      out = number.u;
      return {};
    case Number::Kind::Signed: return fail(errors::invalid_value(describe_number(number), width));
    case Number::Kind::Float: return fail(errors::invalid_type(describe_number(number), width));
  }
  return {};
}

Status signed_from(std::int64_t& out, const Number& number, std::int64_t min, std::int64_t max, std::string_view width) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      if (number.u > static_cast<std::uint64_t>(max)) return fail(errors::invalid_value(describe_number(number), width));
      out = static_cast<std::int64_t>(number.u);
      return {};
    case Number::Kind::Signed:
      if (number.i < min) return fail(errors::invalid_value(describe_number(number), width));
      out = number.i;
      return {};
    case Number::Kind::Float: return fail(errors::invalid_type(describe_number(number), width));
  }
  return {};
}

double float_from(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(number.u);
    case Number::Kind::Signed: return static_cast<double>(number.i);
    case Number::Kind::Float: return number.f;
  }
  return 0;
}

Result<std::size_t> match_name(std::string_view name, std::span<const std::string_view> names) {
  const std::size_t index = find_name(names, name);
  if (index == npos) return fail(errors::unknown_variant(name, names));
  return index;
}

Status uuid_from(Uuid& out, std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id) return fail(Error(id.error().message()));
  out = *id;
  return {};
}

Status f32_from(float& out, const Number& number) {
  const double value = float_from(number);
  const auto narrowed = static_cast<float>(value);
  if (std::isinf(narrowed)) return fail(errors::invalid_value(describe_number(number), "f32"));
  out = narrowed;
  return {};
}

constexpr std::string_view kUuidExpected = "a formatted UUID string";
constexpr std::string_view kEofValue = "EOF while parsing a value";

}  // namespace

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return std::string(errors::kNull);
    case Value::Kind::Bool: return errors::describe_bool(value.as_bool());
    case Value::Kind::Unsigned: return errors::describe_unsigned(value.as_unsigned());
    case Value::Kind::Signed: return errors::describe_signed(value.as_signed());
    case Value::Kind::Float: return errors::describe_float(value.as_float());
    case Value::Kind::String: return errors::describe_string(value.as_string());
    case Value::Kind::Array: return std::string(errors::kSequence);
    case Value::Kind::Object: return std::string(errors::kMap);
  }
  return {};
}

Error invalid_type(const Value& value, std::string_view expected) {
  return errors::invalid_type(describe(value), expected);
}

std::size_t find_name(std::span<const std::string_view> names, std::string_view name) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return npos;
}

std::string struct_expecting(std::string_view name, std::string_view tag) {
  if (tag.empty()) return "struct " + std::string(name);
  // The variant in type form: its tag with the first letter upper-cased.
  std::string out = "struct variant " + std::string(name) + "::" + std::string(tag);
  const std::size_t first = out.size() - tag.size();
  if (out[first] >= 'a' && out[first] <= 'z') out[first] = static_cast<char>(out[first] - 'a' + 'A');
  return out;
}

std::string tagged_expecting(std::string_view name) { return "internally tagged enum " + std::string(name); }

Error too_many_elements(std::size_t length, std::size_t count, Route route) {
  if (route == Route::Request) return errors::invalid_length(length, errors::elements_in_sequence(count));
  return errors::invalid_length(length, "fewer elements in array");
}

// --- Parsed values -----------------------------------------------------------

Status read_bool(bool& out, const Value& in) {
  if (!in.is_bool()) return fail(invalid_type(in, "a boolean"));
  out = in.as_bool();
  return {};
}

Status read_unsigned(std::uint64_t& out, const Value& in, std::uint64_t max, std::string_view width) {
  Number number;
  if (!number_of(in, number)) return fail(invalid_type(in, width));
  return unsigned_from(out, number, max, width);
}

Status read_signed(std::int64_t& out, const Value& in, std::int64_t min, std::int64_t max, std::string_view width) {
  Number number;
  if (!number_of(in, number)) return fail(invalid_type(in, width));
  return signed_from(out, number, min, max, width);
}

Status read_float(double& out, const Value& in, std::string_view width) {
  Number number;
  if (!number_of(in, number)) return fail(invalid_type(in, width));
  out = float_from(number);
  return {};
}

Status read_f32(float& out, const Value& in) {
  Number number;
  if (!number_of(in, number)) return fail(invalid_type(in, "f32"));
  return f32_from(out, number);
}

Result<std::string_view> read_string(const Value& in, std::string_view expected) {
  if (!in.is_string()) return fail(invalid_type(in, expected));
  return in.as_string();
}

Status read_uuid(Uuid& out, const Value& in) {
  if (!in.is_string()) return fail(invalid_type(in, kUuidExpected));
  return uuid_from(out, in.as_string());
}

Result<std::size_t> read_enum(const Value& in, std::span<const std::string_view> names, Route route) {
  if (in.is_string()) return match_name(in.as_string(), names);
  if (in.is_object()) {
    const auto& members = in.as_object();
    if (members.size() != 1) return fail(errors::invalid_value(errors::kMap, "map with a single key"));
    auto index = match_name(members.front().key, names);
    if (!index) return index;
    const Value& unit = members.front().value;
    if (unit.is_null()) return index;
    if (route == Route::Request && unit.is_object() && unit.as_object().empty()) return index;
    return fail(invalid_type(unit, "unit"));
  }
  return fail(invalid_type(in, "string or map"));
}

Result<std::size_t> read_tag(const Value& in, std::span<const std::string_view> names, Route route) {
  if (in.is_string()) return match_name(in.as_string(), names);
  if (route == Route::Request && in.kind() == Value::Kind::Unsigned) {
    if (in.as_unsigned() < names.size()) return static_cast<std::size_t>(in.as_unsigned());
    return fail(errors::invalid_value(errors::describe_unsigned(in.as_unsigned()), errors::variant_index_range(names.size())));
  }
  return fail(invalid_type(in, "variant identifier"));
}

// --- Text -----------------------------------------------------------------------

Status read_unsigned(std::uint64_t& out, TextReader& in, std::uint64_t max, std::string_view width) {
  Number number;
  if (auto status = in.read_number(number, width); !status) return status;
  auto status = unsigned_from(out, number, max, width);
  in.locate(status);
  return status;
}

Status read_signed(std::int64_t& out, TextReader& in, std::int64_t min, std::int64_t max, std::string_view width) {
  Number number;
  if (auto status = in.read_number(number, width); !status) return status;
  auto status = signed_from(out, number, min, max, width);
  in.locate(status);
  return status;
}

Status read_float(double& out, TextReader& in, std::string_view width) {
  Number number;
  if (auto status = in.read_number(number, width); !status) return status;
  out = float_from(number);
  return {};
}

Status read_f32(float& out, TextReader& in) {
  Number number;
  if (auto status = in.read_number(number, "f32"); !status) return status;
  auto status = f32_from(out, number);
  in.locate(status);
  return status;
}

Result<std::string_view> read_string(TextReader& in, std::string_view expected) {
  return in.read_string(expected);
}

Status read_uuid(Uuid& out, TextReader& in) {
  auto text = in.read_string(kUuidExpected);
  if (!text) return fail(std::move(text.error()));
  auto status = uuid_from(out, *text);
  in.locate(status);
  return status;
}

// A name in quotes; an unknown one fails at the place after it.
Result<std::size_t> read_name(TextReader& in, std::span<const std::string_view> names) {
  const int c = in.peek_token();
  if (c == '"') {
    in.bump();
    auto text = in.parse_string_body();
    if (!text) return fail(std::move(text.error()));
    auto index = match_name(*text, names);
    if (!index) in.locate(index.error());
    return index;
  }
  if (c < 0) return fail(in.error_at_peek(std::string(kEofValue)));
  return fail(in.invalid_type("variant identifier"));
}

Result<std::size_t> read_enum(TextReader& in, std::span<const std::string_view> names) {
  const int c = in.peek_token();
  if (c == '"') return read_name(in, names);
  if (c == '{') {
    if (auto status = in.enter(); !status) return fail(std::move(status.error()));
    in.bump();
    auto index = read_name(in, names);
    if (!index) return index;
    if (auto status = in.colon(); !status) return fail(std::move(status.error()));
    if (auto status = in.read_unit(); !status) return fail(std::move(status.error()));
    in.leave();
    const int end = in.peek_token();
    if (end == '}') {
      in.bump();
      return index;
    }
    // A second key, or anything else after the value, is not an enumeration
    // value at all for the text reader.
    if (end < 0) return fail(in.error_here("EOF while parsing an object"));
    return fail(in.error_here("expected value"));
  }
  if (c < 0) return fail(in.error_at_peek(std::string(kEofValue)));
  return fail(in.error_at_peek("expected value"));
}

Result<std::size_t> read_tag(TextReader& in, std::span<const std::string_view> names) { return read_name(in, names); }

// --- Records -------------------------------------------------------------------

namespace {

Error too_few_elements(const RecordShape& shape, std::size_t index) {
  const std::string expecting = struct_expecting(shape.name, shape.tag);
  return errors::invalid_length(index, errors::with_elements(expecting, shape.keys.size()));
}

}  // namespace

Status settle_missing(const RecordShape& shape, void* out, std::span<const bool> seen) {
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i]) continue;
    switch (shape.missing[i]) {
      case Missing::Default:
        break;
      case Missing::Empty:
        shape.resets[i](out);
        break;
      case Missing::Required:
        return fail(errors::missing_field(shape.keys[i]));
    }
  }
  return {};
}

Status read_members(const RecordShape& shape, void* out, std::span<bool> seen, std::span<const Value::Member> members,
                    std::string_view skip_key, Route route) {
  for (const Value::Member& member : members) {
    if (!skip_key.empty() && member.key == skip_key) continue;
    const std::size_t index = find_name(shape.keys, member.key);
    if (index == npos) {
      if (shape.refuses_unknown) return fail(errors::unknown_field(member.key, shape.keys));
      continue;
    }
    if (seen[index]) return fail(errors::duplicate_field(member.key));
    seen[index] = true;
    if (auto status = shape.value_readers[index](out, member.value, route); !status) return status;
  }
  return settle_missing(shape, out, seen);
}

Status read_last_values(const RecordShape& shape, void* out, std::span<bool> seen, std::span<const std::size_t> order,
                        std::span<const Value::Member> members, Route route) {
  for (const std::size_t index : order) {
    const Value* value = last_value(members, shape.keys[index]);
    if (value == nullptr) continue;
    seen[index] = true;
    if (auto status = shape.value_readers[index](out, *value, route); !status) return status;
  }
  return settle_missing(shape, out, seen);
}

Status read_elements(const RecordShape& shape, void* out, std::span<const Value> elements, Route route) {
  const std::size_t size = shape.keys.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (i < elements.size()) {
      if (auto status = shape.value_readers[i](out, elements[i], route); !status) return status;
    } else if (shape.missing[i] != Missing::Default) {
      return fail(too_few_elements(shape, i));
    }
  }
  if (elements.size() > size) return fail(too_many_elements(elements.size(), size, route));
  return {};
}

Status read_record(const RecordShape& shape, void* out, std::span<bool> seen, const Value& in, Route route) {
  if (in.is_object()) return read_members(shape, out, seen, in.as_object(), {}, route);
  if (in.is_array()) return read_elements(shape, out, in.as_array(), route);
  return fail(invalid_type(in, struct_expecting(shape.name, shape.tag)));
}

Status read_members(const RecordShape& shape, void* out, std::span<bool> seen, TextReader& in) {
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = in.next_member(first, key);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    const std::size_t index = find_name(shape.keys, key);
    if (index == npos) {
      if (shape.refuses_unknown) return fail(errors::unknown_field(key, shape.keys));
      if (auto status = in.colon(); !status) return status;
      if (auto status = in.skip_value(); !status) return status;
      continue;
    }
    if (seen[index]) return fail(errors::duplicate_field(key));
    seen[index] = true;
    if (auto status = in.colon(); !status) return status;
    if (auto status = shape.text_readers[index](out, in); !status) return status;
  }
  return settle_missing(shape, out, seen);
}

// Elements left over are found by the array's end as "trailing characters".
Status read_elements(const RecordShape& shape, void* out, TextReader& in) {
  bool first = true;
  for (std::size_t i = 0; i < shape.keys.size(); ++i) {
    auto more = in.next_element(first);
    if (!more) return fail(std::move(more.error()));
    if (*more) {
      if (auto status = shape.text_readers[i](out, in); !status) return status;
    } else if (shape.missing[i] != Missing::Default) {
      return fail(too_few_elements(shape, i));
    }
  }
  return {};
}

Status read_record(const RecordShape& shape, void* out, std::span<bool> seen, TextReader& in) {
  const int c = in.peek_token();
  if (c == '{') return in_container(in, true, [&] { return read_members(shape, out, seen, in); });
  if (c == '[') return in_container(in, false, [&] { return read_elements(shape, out, in); });
  if (c < 0) return fail(in.error_at_peek("EOF while parsing a value"));
  return fail(in.invalid_type(struct_expecting(shape.name, shape.tag)));
}

// --- Whole texts ----------------------------------------------------------------

Status read_whole_text(std::string_view text, std::size_t max_bytes, TextReadFn read, void* out) {
  if (text.size() > max_bytes) {
    return fail(Error("the JSON text is too large: " + std::to_string(text.size()) + " bytes, at most " +
                      std::to_string(max_bytes) + " are read"));
  }
  TextReader reader(text);
  Status status = read(out, reader);
  if (status) status = reader.finish();
  reader.locate(status);
  return status;
}

}  // namespace qor::json::detail
