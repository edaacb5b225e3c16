// The `api` request command between the interface's argument and the text
// it answers with.

#include "qor/dispatch/api_entry.hpp"

#include <string>
#include <utility>

#include "qor/api/command.hpp"
#include "qor/dispatch/dispatch.hpp"
#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"

namespace qor {
namespace {

// A request that does not decode is answered with a plain JSON string, which
// the interface tells from an error reply object by its form.
ApiOutcome decode_failure(std::string_view failure) {
  return ApiOutcome{ApiOutcome::Form::DecodeFailure, json::to_json(api::decode_failure_text(failure)), std::nullopt};
}

}  // namespace

asio::awaitable<ApiOutcome> run_api_request(Core core, const json::Value& request) {
  auto decoded = api::decode_api_request(request);
  if (!decoded) co_return decode_failure(decoded.error());
  // Every request comes from the one local user, whatever the page sent.
  decoded->user = "local";

  auto reply = co_await dispatch_request(std::move(core), std::move(*decoded));
  if (!reply) co_return ApiOutcome{ApiOutcome::Form::Error, api::api_error_to_json(reply.error()), std::nullopt};
  const api::ResponseKind kind = reply->kind();
  co_return ApiOutcome{ApiOutcome::Form::Reply, api::response_to_json(std::move(*reply)), kind};
}

}  // namespace qor
