#pragma once

// How a command's fields are read: one row per method, built from the
// method's field struct (`row<api::CreateHost>()`) or, for a method without
// fields, from its name alone (`row(Method::ListTree)`). The rows are not
// listed here: each module registers its methods, rows and handlers
// together (module/method_registry.hpp), and a method without a registration
// is refused like a name that is not in the list at all.
//
// The object form reads only the method's own keys, each with the last value
// the request gave it and in byte order of the keys, so that of several bad
// values the one under the first key is reported. The parsed request is
// read in place: no member is copied or re-sorted on the way to its reader.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

#include "qor/api/command.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"

namespace qor::api::rows {

using Members = std::span<const json::Value::Member>;
using Elements = std::span<const json::Value>;
using Decoded = tl::expected<Command, DecodeFailure>;

struct Row {
  Method method;
  // Both null for a method without fields.
  Decoded (*read_members)(Members members) = nullptr;
  // The elements after the method name.
  Decoded (*read_elements)(Elements elements) = nullptr;
};

// The row of a method, or null when this program does not serve it.
const Row* find_row(Method method) noexcept;

inline tl::unexpected<DecodeFailure> failure(const json::Error& error) { return tl::unexpected(error.text()); }

template <MethodFields M>
constexpr auto keys_in_byte_order() {
  using Info = json::detail::RecordInfo<M>;
  std::array<std::size_t, Info::size> order{};
  for (std::size_t i = 0; i < Info::size; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return Info::keys[a] < Info::keys[b]; });
  return order;
}

template <MethodFields M>
Decoded read_fields(Members members) {
  using Readers = json::detail::RecordReaders<M>;
  static constexpr auto kOrder = keys_in_byte_order<M>();
  M fields{};
  std::array<bool, Readers::Info::size> seen{};
  if (auto status = json::detail::read_last_values(Readers::kShape, &fields, seen, kOrder, members, json::Route::Request);
      !status) {
    return failure(status.error());
  }
  return Command(std::move(fields));
}

template <MethodFields M>
Decoded read_field_elements(Elements elements) {
  M fields{};
  if (auto status = json::detail::read_elements(fields, elements, json::Route::Request); !status) {
    return failure(status.error());
  }
  return Command(std::move(fields));
}

template <MethodFields M>
constexpr Row row() {
  return Row{M::kMethod, &read_fields<M>, &read_field_elements<M>};
}

constexpr Row row(Method method) { return Row{method}; }

}  // namespace qor::api::rows
