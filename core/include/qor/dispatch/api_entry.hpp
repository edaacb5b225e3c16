#pragma once

// The `api` request command from its argument to its written answer, shared
// by the desktop shell and the command-line client: decode, set the user to
// "local", dispatch, write.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "qor/api/response.hpp"
#include "qor/engine/core.hpp"

namespace qor::json {
class Value;
}

namespace qor {

struct ApiOutcome {
  enum class Form : std::uint8_t {
    // `json` is the reply object {"kind":…,"value":…}.
    Reply,
    // `json` is the error reply object {"code":…,"message":…}.
    Error,
    // The request did not decode; `json` is the JSON string of the failure
    // text "invalid args `request` for command `api`: …". Nothing ran.
    DecodeFailure,
  };
  Form form;
  std::string json;
  // The reply's kind, for callers that act on a kind (settings).
  std::optional<api::ResponseKind> kind;
};

// `request` is the argument as the interface sent it.
asio::awaitable<ApiOutcome> run_api_request(Core core, const json::Value& request);

}  // namespace qor
