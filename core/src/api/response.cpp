#include "qor/api/response.hpp"

#include <algorithm>
#include <cassert>

namespace qor::api {
namespace {

constexpr std::size_t kInitialReplyBytes = 128;
constexpr std::string_view kKindKey = "{\"kind\":\"";
constexpr std::string_view kValueKey = "\",\"value\":";

}  // namespace

std::string response_to_json(Response&& response) {
  const Response taken = std::move(response);
  const std::string_view kind = response_kind_name(taken.kind());
  const std::string& value = taken.value_json();
  const bool unit = taken.kind() == ResponseKind::Unit;
  // Every kind but `unit` carries a value, written by its owner.
  assert(unit || !value.empty());

  std::string out;
  out.reserve(kInitialReplyBytes);
  const std::size_t length = kKindKey.size() + kind.size() + (unit ? 2 : kValueKey.size() + value.size() + 1);
  if (length > out.capacity()) out.reserve(length);
  out += kKindKey;
  out += kind;  // kind names are plain ASCII words: nothing to escape
  if (unit) {
    out += "\"}";
  } else {
    out += kValueKey;
    out += value;
    out += '}';
  }
  return out;
}

std::string api_error_to_json(const ApiError& error) { return json::to_json(error); }

}  // namespace qor::api
