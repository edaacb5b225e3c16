#pragma once

// How a record declares its JSON form, once: its name, its fields in key
// order (key, member, and whether a missing key takes a default), and for
// tagged records the tag key and the variants. Readers for every route and
// the writers follow from the declaration (see record_impl.hpp).
//
//   struct Group {
//     Uuid id;
//     std::optional<Uuid> parent_id;   // optional: missing or null is empty
//     std::string name;                // required
//     std::int64_t sort_order = 0;
//     static constexpr auto json_fields() {
//       return json::record("Group", json::field("id", &Group::id),
//                           json::field("parentId", &Group::parent_id),
//                           json::field("name", &Group::name),
//                           json::field("sortOrder", &Group::sort_order, json::defaulted));
//     }
//   };
//
// Enumerations declare their names in declaration order with an ADL
// function in their own namespace:
//
//   enum class CursorStyle { Block, Bar, Underline };
//   constexpr auto json_enum_names(CursorStyle) {
//     return std::array<std::string_view, 3>{"block", "bar", "underline"};
//   }
//
// Records tagged by a key hold a std::variant of their variants; each
// variant declares its tag with `variant_of`, so adding a variant is adding
// its struct and naming it in the std::variant. A variant struct nested in
// its tagged record must not use default member initializers: g++ then
// judges it not default-constructible while the enclosing record is being
// defined, and the std::variant member loses its default constructor.
// Declare such variants at namespace scope instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

namespace qor::json {

struct FieldOption {
  std::uint8_t flags;
};

namespace field_flag {
inline constexpr std::uint8_t kDefaulted = 1;
inline constexpr std::uint8_t kNullAsDefault = 2;
inline constexpr std::uint8_t kOmitIfAbsent = 4;
}  // namespace field_flag

// A missing key leaves the member as a default-constructed record has it
// (its member initializer). Null is still refused unless the type allows it.
inline constexpr FieldOption defaulted{field_flag::kDefaulted};
// A missing key or null leaves the default.
inline constexpr FieldOption null_as_default{field_flag::kDefaulted | field_flag::kNullAsDefault};
// The writer leaves the key out when the optional member holds no value.
inline constexpr FieldOption omit_if_absent{field_flag::kOmitIfAbsent};

template <class Owner, class M>
struct Field {
  using owner_type = Owner;
  using value_type = M;

  std::string_view key;
  M Owner::*member;
  std::uint8_t flags = 0;

  constexpr bool is_defaulted() const { return (flags & field_flag::kDefaulted) != 0; }
  constexpr bool null_is_default() const { return (flags & field_flag::kNullAsDefault) != 0; }
  constexpr bool omit_if_absent() const { return (flags & field_flag::kOmitIfAbsent) != 0; }
};

template <class Owner, class M, class... Options>
constexpr Field<Owner, M> field(std::string_view key, M Owner::*member, Options... options) {
  static_assert((std::is_same_v<Options, FieldOption> && ...), "field options are json::defaulted and the like");
  return Field<Owner, M>{key, member, static_cast<std::uint8_t>((std::uint8_t{0} | ... | options.flags))};
}

template <class Owner, class... Fields>
struct RecordDesc {
  using owner_type = Owner;
  static constexpr std::size_t size = sizeof...(Fields);

  // The record's name in messages ("struct Group"); for a variant of a
  // tagged record, the tagged record's name.
  std::string_view name;
  // For a variant: its tag ("hostKey"); messages name it in type form
  // ("struct variant PromptResponse::HostKey").
  std::string_view tag;
  bool refuses_unknown = false;
  std::tuple<Fields...> fields;

  // Keys the record does not know fail the read instead of being skipped.
  constexpr RecordDesc refuse_unknown_keys() const {
    RecordDesc copy = *this;
    copy.refuses_unknown = true;
    return copy;
  }
};

template <class First, class... Rest>
constexpr auto record(std::string_view name, First first, Rest... rest) {
  using Owner = typename First::owner_type;
  static_assert((std::is_same_v<typename Rest::owner_type, Owner> && ...), "fields of another record");
  return RecordDesc<Owner, First, Rest...>{name, {}, false, {first, rest...}};
}

template <class Owner>
constexpr auto empty_record(std::string_view name) {
  return RecordDesc<Owner>{name, {}, false, {}};
}

// One variant of a tagged record: the tagged record's name, the variant's
// tag, and the fields that stand beside the tag.
template <class First, class... Rest>
constexpr auto variant_of(std::string_view tagged_name, std::string_view tag, First first, Rest... rest) {
  using Owner = typename First::owner_type;
  static_assert((std::is_same_v<typename Rest::owner_type, Owner> && ...), "fields of another record");
  return RecordDesc<Owner, First, Rest...>{tagged_name, tag, false, {first, rest...}};
}

// A variant without fields.
template <class Owner>
constexpr auto unit_variant(std::string_view tagged_name, std::string_view tag) {
  return RecordDesc<Owner>{tagged_name, tag, false, {}};
}

// A record tagged by a key whose variant's own keys stand beside the tag in
// the same object ({"kind": "secret", "value": ...}); also read from an
// array whose first element is the tag.
template <class Owner, class Variant>
struct TaggedDesc {
  using owner_type = Owner;
  using variant_type = Variant;

  std::string_view name;
  std::string_view tag_key;
  Variant Owner::*member;
};

template <class Owner, class... Alternatives>
constexpr auto tagged(std::string_view name, std::string_view tag_key, std::variant<Alternatives...> Owner::*member) {
  return TaggedDesc<Owner, std::variant<Alternatives...>>{name, tag_key, member};
}

template <class T>
struct is_record_desc : std::false_type {};
template <class Owner, class... Fields>
struct is_record_desc<RecordDesc<Owner, Fields...>> : std::true_type {};

template <class T>
struct is_tagged_desc : std::false_type {};
template <class Owner, class Variant>
struct is_tagged_desc<TaggedDesc<Owner, Variant>> : std::true_type {};

template <class T>
concept DeclaredRecord = requires {
  T::json_fields();
} && is_record_desc<std::remove_cvref_t<decltype(T::json_fields())>>::value;

template <class T>
concept DeclaredTagged = requires {
  T::json_fields();
} && is_tagged_desc<std::remove_cvref_t<decltype(T::json_fields())>>::value;

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T value) {
  { json_enum_names(value) };
};

}  // namespace qor::json
