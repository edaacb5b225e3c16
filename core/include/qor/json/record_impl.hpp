#pragma once

// The machinery behind Codec<T>: readers for the three routes and the
// writers, built from a record's declaration (record.hpp). Include this only
// in the .cpp that instantiates a record's codec (and in tests); other files
// use codec.hpp.
//
// The routes differ only where the rules of this program's JSON say so:
// - request (a value read whole first): repeated keys reach the readers and
//   fail; a one-key enumeration object may hold {}; a tag may be its index;
//   an array form that is too long fails "expected N elements in sequence".
// - document (a value parsed in full): the parse kept the last of repeated
//   keys; too-long arrays fail "expected fewer elements in array".
// - text: read token by token from the text; too-long arrays and malformed
//   one-key enumeration objects fail with the reader's syntax messages, and
//   every failure carries its line and column.
// Everything inside a tagged record's variant is read by the request rules
// on every route: the variant's keys are gathered before they are read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qor/base/secret.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/error.hpp"
#include "qor/json/record.hpp"
#include "qor/json/text_reader.hpp"
#include "qor/json/value.hpp"
#include "qor/json/writer.hpp"

namespace qor::json {
namespace detail {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// --- Non-template parts (read_helpers.cpp) ---------------------------------

std::string describe(const Value& value);
Error invalid_type(const Value& value, std::string_view expected);
std::size_t find_name(std::span<const std::string_view> names, std::string_view name) noexcept;

Status read_bool(bool& out, const Value& in);
Status read_unsigned(std::uint64_t& out, const Value& in, std::uint64_t max, std::string_view width);
Status read_signed(std::int64_t& out, const Value& in, std::int64_t min, std::int64_t max, std::string_view width);
Status read_float(double& out, const Value& in, std::string_view width);
Result<std::string_view> read_string(const Value& in, std::string_view expected);
Status read_uuid(Uuid& out, const Value& in);

Status read_unsigned(std::uint64_t& out, TextReader& in, std::uint64_t max, std::string_view width);
Status read_signed(std::int64_t& out, TextReader& in, std::int64_t min, std::int64_t max, std::string_view width);
Status read_float(double& out, TextReader& in, std::string_view width);
Result<std::string_view> read_string(TextReader& in, std::string_view expected);
Status read_uuid(Uuid& out, TextReader& in);

// A 32-bit float; a number beyond its range fails rather than becoming an
// infinity that could not be written back.
Status read_f32(float& out, const Value& in);
Status read_f32(float& out, TextReader& in);

// An enumeration value: its name, or an object whose one key is the name.
Result<std::size_t> read_enum(const Value& in, std::span<const std::string_view> names, Route route);
Result<std::size_t> read_enum(TextReader& in, std::span<const std::string_view> names);
// A tag read as a bare name (on the request route also as an index).
Result<std::size_t> read_tag(const Value& in, std::span<const std::string_view> names, Route route);
Result<std::size_t> read_tag(TextReader& in, std::span<const std::string_view> names);

// "struct Group", "struct variant PromptResponse::HostKey".
std::string struct_expecting(std::string_view name, std::string_view tag);
std::string tagged_expecting(std::string_view name);
// The route's failure for an array form with elements left over.
Error too_many_elements(std::size_t length, std::size_t count, Route route);

// --- Type traits ------------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class U, class A>
struct is_vector<std::vector<U, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class U, class C, class A>
struct is_string_map<std::map<std::string, U, C, A>> : std::true_type {};

template <class T>
inline constexpr bool dependent_false = false;

template <class I>
constexpr std::string_view width_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    if constexpr (sizeof(I) == 2) return "i16";
    if constexpr (sizeof(I) == 4) return "i32";
    if constexpr (sizeof(I) == 8) return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    if constexpr (sizeof(I) == 2) return "u16";
    if constexpr (sizeof(I) == 4) return "u32";
    if constexpr (sizeof(I) == 8) return "u64";
  }
}

template <class Desc, std::size_t... I>
constexpr auto keys_of(const Desc& desc, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(desc.fields).key...};
}

template <class T>
struct RecordInfo {
  static constexpr auto desc = T::json_fields();
  static constexpr std::size_t size = decltype(desc)::size;
  static constexpr auto keys = keys_of(desc, std::make_index_sequence<size>{});
};

template <class Variant>
struct VariantInfo;
template <class... Alternatives>
struct VariantInfo<std::variant<Alternatives...>> {
  static constexpr std::size_t size = sizeof...(Alternatives);
  static constexpr std::array<std::string_view, size> tags{Alternatives::json_fields().tag...};
};

// --- Fields of a record -------------------------------------------------------

template <class F>
bool has_value_for_writing(const F& field_value) {
  if constexpr (is_optional<F>::value) {
    return field_value.has_value();
  } else {
    return true;
  }
}

template <class T, class F>
Status read_field(T& out, const F& field, const Value& in, Route route) {
  if (field.null_is_default() && in.is_null()) return {};
  return Codec<typename F::value_type>::read(out.*field.member, in, route);
}

template <class T, class F>
Status read_field(T& out, const F& field, TextReader& in) {
  if (field.null_is_default()) {
    auto null = in.take_null();
    if (!null) return fail(std::move(null.error()));
    if (*null) return {};
  }
  return Codec<typename F::value_type>::read(out.*field.member, in);
}

// --- Records -------------------------------------------------------------------
//
// A record's readers are one small function per field, reached through the
// record's shape; the loops over a record's keys and elements, what a missing
// key leaves and the failures they report are compiled once (read_helpers.cpp)
// instead of once per record and route.

// What a missing key leaves: the default, an empty optional, or a failure.
enum class Missing : std::uint8_t { Default, Empty, Required };

struct RecordShape {
  using ValueReader = Status (*)(void* out, const Value& in, Route route);
  using TextFieldReader = Status (*)(void* out, TextReader& in);
  using Reset = void (*)(void* out);

  std::string_view name;
  std::string_view tag;
  bool refuses_unknown;
  // One entry per field, in key order.
  std::span<const std::string_view> keys;
  const ValueReader* value_readers;
  const TextFieldReader* text_readers;
  const Missing* missing;
  // Empties an optional field; null for the others.
  const Reset* resets;
};

// `seen` has one entry per field, all false, for the reader to mark.
Status read_members(const RecordShape& shape, void* out, std::span<bool> seen, std::span<const Value::Member> members,
                    std::string_view skip_key, Route route);
Status read_elements(const RecordShape& shape, void* out, std::span<const Value> elements, Route route);
Status read_record(const RecordShape& shape, void* out, std::span<bool> seen, const Value& in, Route route);
// The value a key was given last: a key written twice counts once.
inline const Value* last_value(std::span<const Value::Member> members, std::string_view key) noexcept {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}
// Each field that `members` gives, with the last value given for its key,
// in the order `order` lists the fields; other keys are not looked at.
Status read_last_values(const RecordShape& shape, void* out, std::span<bool> seen, std::span<const std::size_t> order,
                        std::span<const Value::Member> members, Route route);
// Text route: the object's keys after '{', the array form after '[', and a
// whole record at the current token.
Status read_members(const RecordShape& shape, void* out, std::span<bool> seen, TextReader& in);
Status read_elements(const RecordShape& shape, void* out, TextReader& in);
Status read_record(const RecordShape& shape, void* out, std::span<bool> seen, TextReader& in);
// After the last key: the first missing required field in key order fails;
// missing optional fields hold no value; defaulted ones keep their default.
Status settle_missing(const RecordShape& shape, void* out, std::span<const bool> seen);

template <class T>
struct RecordReaders {
  using Info = RecordInfo<T>;

  template <std::size_t I>
  static Status read_value(void* out, const Value& in, Route route) {
    return read_field(*static_cast<T*>(out), std::get<I>(Info::desc.fields), in, route);
  }
  template <std::size_t I>
  static Status read_text(void* out, TextReader& in) {
    return read_field(*static_cast<T*>(out), std::get<I>(Info::desc.fields), in);
  }
  template <std::size_t I>
  using FieldAt = std::tuple_element_t<I, std::remove_cvref_t<decltype(Info::desc.fields)>>;
  template <std::size_t I>
  static constexpr bool is_optional_field() {
    return is_optional<typename FieldAt<I>::value_type>::value;
  }
  template <std::size_t I>
  static void reset(void* out) {
    (static_cast<T*>(out)->*std::get<I>(Info::desc.fields).member).reset();
  }
  template <std::size_t I>
  static constexpr RecordShape::Reset reset_of() {
    if constexpr (is_optional_field<I>()) {
      return &reset<I>;
    } else {
      return nullptr;
    }
  }
  template <std::size_t I>
  static constexpr Missing missing_of() {
    if (std::get<I>(Info::desc.fields).is_defaulted()) return Missing::Default;
    return is_optional_field<I>() ? Missing::Empty : Missing::Required;
  }

  template <std::size_t... I>
  static constexpr auto value_readers(std::index_sequence<I...>) {
    return std::array<RecordShape::ValueReader, sizeof...(I)>{&read_value<I>...};
  }
  template <std::size_t... I>
  static constexpr auto text_readers(std::index_sequence<I...>) {
    return std::array<RecordShape::TextFieldReader, sizeof...(I)>{&read_text<I>...};
  }
  template <std::size_t... I>
  static constexpr auto resets(std::index_sequence<I...>) {
    return std::array<RecordShape::Reset, sizeof...(I)>{reset_of<I>()...};
  }
  template <std::size_t... I>
  static constexpr auto missings(std::index_sequence<I...>) {
    return std::array<Missing, sizeof...(I)>{missing_of<I>()...};
  }

  static constexpr auto kValueReaders = value_readers(std::make_index_sequence<Info::size>{});
  static constexpr auto kTextReaders = text_readers(std::make_index_sequence<Info::size>{});
  static constexpr auto kResets = resets(std::make_index_sequence<Info::size>{});
  static constexpr auto kMissing = missings(std::make_index_sequence<Info::size>{});
  static constexpr RecordShape kShape{Info::desc.name, Info::desc.tag, Info::desc.refuses_unknown, Info::keys,
                                      kValueReaders.data(), kTextReaders.data(), kMissing.data(), kResets.data()};
};

template <class T>
Status read_members(T& out, std::span<const Value::Member> members, std::string_view skip_key, Route route) {
  std::array<bool, RecordInfo<T>::size> seen{};
  return read_members(RecordReaders<T>::kShape, &out, seen, members, skip_key, route);
}

template <class T>
Status read_elements(T& out, std::span<const Value> elements, Route route) {
  return read_elements(RecordReaders<T>::kShape, &out, elements, route);
}

template <class T>
Status read_record(T& out, const Value& in, Route route) {
  std::array<bool, RecordInfo<T>::size> seen{};
  return read_record(RecordReaders<T>::kShape, &out, seen, in, route);
}

template <class T>
Status read_record(T& out, TextReader& in) {
  std::array<bool, RecordInfo<T>::size> seen{};
  return read_record(RecordReaders<T>::kShape, &out, seen, in);
}

// Runs `body` inside a container opened at the current token, then closes
// it; a failure without a place gets the place where the container's
// reading stopped.
template <class Body>
Status in_container(TextReader& in, bool object, Body&& body) {
  if (auto status = in.enter(); !status) return status;
  in.bump();
  Status status = body();
  in.leave();
  Status end = object ? in.end_object(!status) : in.end_array(!status);
  if (!status) {
    in.locate(status);
    return status;
  }
  return end;
}

template <class T>
void write_record(Writer& out, const T& value) {
  out.begin_object();
  std::apply(
      [&](const auto&... fields) {
        [[maybe_unused]] auto one = [&](const auto& field) {
          using M = typename std::remove_cvref_t<decltype(field)>::value_type;
          const M& member = value.*field.member;
          if (field.omit_if_absent() && !has_value_for_writing(member)) return;
          out.key(field.key);
          Codec<M>::write(out, member);
        };
        (one(fields), ...);
      },
      RecordInfo<T>::desc.fields);
  out.end_object();
}

// --- Tagged records ---------------------------------------------------------

template <class T>
struct TaggedInfo {
  static constexpr auto desc = T::json_fields();
  using Variant = typename decltype(desc)::variant_type;
  using Alternatives = VariantInfo<Variant>;
};

// Makes variant `index` the active one (freshly constructed) and calls
// `fn(alternative)`.
template <class Variant, class Fn, std::size_t... I>
Status with_alternative(Variant& variant, std::size_t index, Fn&& fn, std::index_sequence<I...>) {
  Status status;
  (void)((index == I ? (status = fn(variant.template emplace<I>()), true) : false) || ...);
  return status;
}

template <class T>
Status read_tagged_members(T& out, std::size_t tag, std::span<const Value::Member> members, std::string_view tag_key) {
  using Info = TaggedInfo<T>;
  return with_alternative(
      out.*Info::desc.member, tag,
      [&](auto& alternative) { return read_members(alternative, members, tag_key, Route::Request); },
      std::make_index_sequence<Info::Alternatives::size>{});
}

template <class T>
Status read_tagged_elements(T& out, std::size_t tag, std::span<const Value> elements) {
  using Info = TaggedInfo<T>;
  return with_alternative(
      out.*Info::desc.member, tag, [&](auto& alternative) { return read_elements(alternative, elements, Route::Request); },
      std::make_index_sequence<Info::Alternatives::size>{});
}

template <class T>
Status read_tagged(T& out, const Value& in, Route route) {
  using Info = TaggedInfo<T>;
  constexpr auto& desc = Info::desc;
  if (in.is_object()) {
    const auto& members = in.as_object();
    std::size_t tag = npos;
    for (const Value::Member& member : members) {
      if (member.key != desc.tag_key) continue;
      if (tag != npos) return fail(errors::duplicate_field(desc.tag_key));
      auto read = read_tag(member.value, Info::Alternatives::tags, route);
      if (!read) return fail(std::move(read.error()));
      tag = *read;
    }
    if (tag == npos) return fail(errors::missing_field(desc.tag_key));
    return read_tagged_members(out, tag, members, desc.tag_key);
  }
  if (in.is_array()) {
    const auto& elements = in.as_array();
    if (elements.empty()) return fail(errors::missing_field(desc.tag_key));
    auto tag = read_tag(elements.front(), Info::Alternatives::tags, route);
    if (!tag) return fail(std::move(tag.error()));
    return read_tagged_elements(out, *tag, std::span<const Value>(elements).subspan(1));
  }
  return fail(invalid_type(in, tagged_expecting(desc.name)));
}

// Text route: the tag is read from the text where it stands; the other
// entries are gathered as parsed values (repeated keys kept) and read by the
// request rules once the container has ended.
template <class T>
Status read_tagged(T& out, TextReader& in) {
  using Info = TaggedInfo<T>;
  constexpr auto& desc = Info::desc;
  std::size_t tag = npos;
  const int c = in.peek_token();
  if (c == '{') {
    Value::Object members;
    Status status = in_container(in, true, [&]() -> Status {
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = in.next_member(first, key);
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (key == desc.tag_key) {
          if (tag != npos) return fail(errors::duplicate_field(desc.tag_key));
          if (auto s = in.colon(); !s) return s;
          auto read = read_tag(in, Info::Alternatives::tags);
          if (!read) return fail(std::move(read.error()));
          tag = *read;
          continue;
        }
        members.push_back(Value::Member{std::string(key), Value()});
        if (auto s = in.colon(); !s) return s;
        if (auto s = in.read_value(members.back().value, Duplicates::Keep); !s) return s;
      }
      if (tag == npos) return fail(errors::missing_field(desc.tag_key));
      return {};
    });
    if (!status) return status;
    status = read_tagged_members(out, tag, members, {});
    in.locate(status);
    return status;
  }
  if (c == '[') {
    Value::Array elements;
    Status status = in_container(in, false, [&]() -> Status {
      bool first = true;
      auto more = in.next_element(first);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return fail(errors::missing_field(desc.tag_key));
      auto read = read_tag(in, Info::Alternatives::tags);
      if (!read) return fail(std::move(read.error()));
      tag = *read;
      for (;;) {
        more = in.next_element(first);
        if (!more) return fail(std::move(more.error()));
        if (!*more) return {};
        elements.emplace_back();
        if (auto s = in.read_value(elements.back(), Duplicates::Keep); !s) return s;
      }
    });
    if (!status) return status;
    status = read_tagged_elements(out, tag, elements);
    in.locate(status);
    return status;
  }
  if (c < 0) return fail(in.error_at_peek("EOF while parsing a value"));
  return fail(in.invalid_type(tagged_expecting(desc.name)));
}

template <class T>
void write_tagged(Writer& out, const T& value) {
  using Info = TaggedInfo<T>;
  const auto& variant = value.*Info::desc.member;
  std::visit(
      [&](const auto& alternative) {
        using A = std::remove_cvref_t<decltype(alternative)>;
        out.begin_object();
        out.key(Info::desc.tag_key);
        out.string(RecordInfo<A>::desc.tag);
        std::apply(
            [&](const auto&... fields) {
              [[maybe_unused]] auto one = [&](const auto& field) {
                using M = typename std::remove_cvref_t<decltype(field)>::value_type;
                const M& member = alternative.*field.member;
                if (field.omit_if_absent() && !has_value_for_writing(member)) return;
                out.key(field.key);
                Codec<M>::write(out, member);
              };
              (one(fields), ...);
            },
            RecordInfo<A>::desc.fields);
        out.end_object();
      },
      variant);
}

// --- Enumerations -------------------------------------------------------------

template <class E>
struct EnumInfo {
  static constexpr auto names = json_enum_names(E{});
};

// --- Lists and maps -------------------------------------------------------------

template <class V>
Status read_list(V& out, const Value& in, Route route) {
  using U = typename V::value_type;
  if (!in.is_array()) return fail(invalid_type(in, "a sequence"));
  out.clear();
  out.reserve(in.as_array().size());
  for (const Value& element : in.as_array()) {
    U item{};
    if (auto status = Codec<U>::read(item, element, route); !status) return status;
    out.push_back(std::move(item));
  }
  return {};
}

template <class V>
Status read_list(V& out, TextReader& in) {
  using U = typename V::value_type;
  const int c = in.peek_token();
  if (c == '[') {
    out.clear();
    return in_container(in, false, [&]() -> Status {
      bool first = true;
      for (;;) {
        auto more = in.next_element(first);
        if (!more) return fail(std::move(more.error()));
        if (!*more) return {};
        U item{};
        if (auto status = Codec<U>::read(item, in); !status) return status;
        out.push_back(std::move(item));
      }
    });
  }
  if (c < 0) return fail(in.error_at_peek("EOF while parsing a value"));
  return fail(in.invalid_type("a sequence"));
}

template <class M>
Status read_map(M& out, const Value& in, Route route) {
  using U = typename M::mapped_type;
  if (!in.is_object()) return fail(invalid_type(in, "a map"));
  out.clear();
  for (const Value::Member& member : in.as_object()) {
    U item{};
    if (auto status = Codec<U>::read(item, member.value, route); !status) return status;
    out.insert_or_assign(member.key, std::move(item));
  }
  return {};
}

template <class M>
Status read_map(M& out, TextReader& in) {
  using U = typename M::mapped_type;
  const int c = in.peek_token();
  if (c == '{') {
    out.clear();
    return in_container(in, true, [&]() -> Status {
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = in.next_member(first, key);
        if (!more) return fail(std::move(more.error()));
        if (!*more) return {};
        std::string name(key);
        if (auto status = in.colon(); !status) return status;
        U item{};
        if (auto status = Codec<U>::read(item, in); !status) return status;
        out.insert_or_assign(std::move(name), std::move(item));
      }
    });
  }
  if (c < 0) return fail(in.error_at_peek("EOF while parsing a value"));
  return fail(in.invalid_type("a map"));
}

}  // namespace detail

namespace detail {

// Numbers, texts and UUIDs read the same way from a parsed value and from
// text: the low-level readers are overloaded on the input.
template <class T>
inline constexpr bool is_scalar_text =
    (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_floating_point_v<T> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, SecretBuffer> || std::is_same_v<T, Uuid>;

template <class T, class In>
Status read_scalar(T& out, In& in) {
  if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    std::uint64_t value = 0;
    auto status = read_unsigned(value, in, std::numeric_limits<T>::max(), width_name<T>());
    if (status) out = static_cast<T>(value);
    return status;
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t value = 0;
    auto status = read_signed(value, in, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                              width_name<T>());
    if (status) out = static_cast<T>(value);
    return status;
  } else if constexpr (std::is_same_v<T, float>) {
    return read_f32(out, in);
  } else if constexpr (std::is_floating_point_v<T>) {
    double value = 0;
    auto status = read_float(value, in, "f64");
    if (status) out = static_cast<T>(value);
    return status;
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return read_uuid(out, in);
  } else {
    auto text = read_string(in, "a string");
    if (!text) return fail(std::move(text.error()));
    if constexpr (std::is_same_v<T, SecretBuffer>) {
      out = SecretBuffer(*text);
    } else {
      out.assign(text->data(), text->size());
    }
    return {};
  }
}

}  // namespace detail

// --- Codec dispatch -------------------------------------------------------------

template <class T>
Status Codec<T>::read(T& out, const Value& in, Route route) {
  if constexpr (DeclaredTagged<T>) {
    return detail::read_tagged(out, in, route);
  } else if constexpr (DeclaredRecord<T>) {
    return detail::read_record(out, in, route);
  } else if constexpr (NamedEnum<T>) {
    auto index = detail::read_enum(in, detail::EnumInfo<T>::names, route);
    if (!index) return fail(std::move(index.error()));
    out = static_cast<T>(*index);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    return detail::read_bool(out, in);
  } else if constexpr (detail::is_scalar_text<T>) {
    return detail::read_scalar(out, in);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = in;
    // A value gathered from a request kept its repeated keys for the record
    // readers; held as a value, the last one wins as in any parsed document.
    if (route == Route::Request) keep_last_of_repeated_keys_everywhere(out);
    return {};
  } else if constexpr (detail::is_optional<T>::value) {
    if (in.is_null()) {
      out.reset();
      return {};
    }
    return Codec<typename T::value_type>::read(out.emplace(), in, route);
  } else if constexpr (detail::is_vector<T>::value) {
    return detail::read_list(out, in, route);
  } else if constexpr (detail::is_string_map<T>::value) {
    return detail::read_map(out, in, route);
  } else {
    static_assert(detail::dependent_false<T>, "this type declares no JSON form");
  }
}

template <class T>
Status Codec<T>::read(T& out, TextReader& in) {
  if constexpr (DeclaredTagged<T>) {
    return detail::read_tagged(out, in);
  } else if constexpr (DeclaredRecord<T>) {
    return detail::read_record(out, in);
  } else if constexpr (NamedEnum<T>) {
    auto index = detail::read_enum(in, detail::EnumInfo<T>::names);
    if (!index) return fail(std::move(index.error()));
    out = static_cast<T>(*index);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    return in.read_bool(out);
  } else if constexpr (detail::is_scalar_text<T>) {
    return detail::read_scalar(out, in);
  } else if constexpr (std::is_same_v<T, Value>) {
    return in.read_value(out, Duplicates::LastWins);
  } else if constexpr (detail::is_optional<T>::value) {
    auto null = in.take_null();
    if (!null) return fail(std::move(null.error()));
    if (*null) {
      out.reset();
      return {};
    }
    return Codec<typename T::value_type>::read(out.emplace(), in);
  } else if constexpr (detail::is_vector<T>::value) {
    return detail::read_list(out, in);
  } else if constexpr (detail::is_string_map<T>::value) {
    return detail::read_map(out, in);
  } else {
    static_assert(detail::dependent_false<T>, "this type declares no JSON form");
  }
}

template <class T>
void Codec<T>::write(Writer& out, const T& value) {
  if constexpr (DeclaredTagged<T>) {
    detail::write_tagged(out, value);
  } else if constexpr (DeclaredRecord<T>) {
    detail::write_record(out, value);
  } else if constexpr (NamedEnum<T>) {
    const auto index = static_cast<std::size_t>(value);
    if (index < detail::EnumInfo<T>::names.size()) {
      out.string(detail::EnumInfo<T>::names[index]);
    } else {
      out.null();  // not a declared value: nothing to name
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    out.unsigned_integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    out.integer(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    out.number(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(value);
  } else if constexpr (std::is_same_v<T, SecretBuffer>) {
    out.string(value.view());
  } else if constexpr (std::is_same_v<T, Uuid>) {
    char text[Uuid::kTextLength];
    value.format(text);
    out.string(std::string_view(text, Uuid::kTextLength));
  } else if constexpr (std::is_same_v<T, Value>) {
    write_value(out, value);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      Codec<typename T::value_type>::write(out, *value);
    } else {
      out.null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    out.begin_array();
    for (const auto& item : value) Codec<typename T::value_type>::write(out, item);
    out.end_array();
  } else if constexpr (detail::is_string_map<T>::value) {
    // A std::map holds its keys in byte order, the order the file formats
    // that carry free-form maps ask for.
    out.begin_object();
    for (const auto& [key, item] : value) {
      out.key(key);
      Codec<typename T::mapped_type>::write(out, item);
    }
    out.end_object();
  } else {
    static_assert(detail::dependent_false<T>, "this type declares no JSON form");
  }
}

}  // namespace qor::json
