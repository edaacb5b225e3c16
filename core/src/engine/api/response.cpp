#include "qor/api/response.hpp"

#include <cassert>

namespace qor::api {
namespace {

constexpr std::size_t kInitialReplyBytes = 128;
constexpr std::string_view kKindKey = "{\"kind\":\"";
constexpr std::string_view kValueKey = "\",\"value\":";

}  // namespace

Response::Response(ResponseKind kind) : kind_(kind) {
  const std::string_view name = response_kind_name(kind);
  text_.reserve(kInitialReplyBytes);
  text_ += kKindKey;
  text_ += name;  // kind names are plain ASCII words: nothing to escape
  if (kind == ResponseKind::Unit) {
    text_ += "\"}";
  } else {
    text_ += kValueKey;
  }
  value_at_ = text_.size();
}

std::string_view Response::value_json() const noexcept {
  if (kind_ == ResponseKind::Unit) return {};
  return std::string_view(text_).substr(value_at_, text_.size() - value_at_ - 1);
}

std::string response_to_json(Response&& response) {
  // Every kind but `unit` carries a value, written by its owner.
  assert(response.kind() == ResponseKind::Unit || !response.value_json().empty());
  return std::move(response.text_);
}

std::string api_error_to_json(const ApiError& error) { return json::to_json(error); }

}  // namespace qor::api
