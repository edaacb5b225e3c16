#pragma once

// Requests through the whole `api` path (decode, dispatch, write) against an
// engine on a private data folder, as the interface sends them.

#include <string>
#include <string_view>

#include "qor/dispatch/api_entry.hpp"
#include "qor/json/value.hpp"
#include "support/engine_fixture.hpp"

namespace qor::engine_test {

class ApiTest : public EngineTest {
 protected:
  // Sends {"user":"local","command":<command>}; `command` is JSON text.
  ApiOutcome call(std::string_view command);
  // The reply's value for a request that must succeed with `kind`; fails
  // the test (and returns null) otherwise. Unit replies return null.
  json::Value ok(std::string_view command, std::string_view kind);
  // The error reply's {code, message} for a request that must fail with it.
  ApiError error(std::string_view command);
};

}  // namespace qor::engine_test
