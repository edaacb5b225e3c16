#pragma once

// The fields of the terminal-session, connection-test, prompt and
// highlight-set methods. Each struct declares
// its keys in declaration order, which is also the order of the positional
// form.

#include <cstdint>
#include <optional>
#include <string>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/json/record.hpp"
#include "qor/session/highlight.hpp"
#include "qor/prompts/prompt_response.hpp"
#include "qor/session/session_info.hpp"

namespace qor::api {

// --- Terminal sessions ------------------------------------------------------------

// Sizes pass unchanged; the session manager applies its own limits.
struct OpenSession {
  static constexpr Method kMethod = Method::OpenSession;
  SessionTarget target;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "openSession", json::field("target", &OpenSession::target),
                            json::field("cols", &OpenSession::cols), json::field("rows", &OpenSession::rows));
  }
};

struct DuplicateSession {
  static constexpr Method kMethod = Method::DuplicateSession;
  Uuid id;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "duplicateSession", json::field("id", &DuplicateSession::id),
                            json::field("cols", &DuplicateSession::cols), json::field("rows", &DuplicateSession::rows));
  }
};

struct CloseSession {
  static constexpr Method kMethod = Method::CloseSession;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "closeSession", json::field("id", &CloseSession::id));
  }
};

struct ReconnectSession {
  static constexpr Method kMethod = Method::ReconnectSession;
  Uuid id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "reconnectSession", json::field("id", &ReconnectSession::id));
  }
};

// `data` is text; its UTF-8 bytes are typed as they are, control
// characters included.
struct SessionInput {
  static constexpr Method kMethod = Method::SessionInput;
  Uuid id;
  std::string data;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "sessionInput", json::field("id", &SessionInput::id),
                            json::field("data", &SessionInput::data));
  }
};

struct ResizeSession {
  static constexpr Method kMethod = Method::ResizeSession;
  Uuid id;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "resizeSession", json::field("id", &ResizeSession::id),
                            json::field("cols", &ResizeSession::cols), json::field("rows", &ResizeSession::rows));
  }
};

struct SetSessionPaused {
  static constexpr Method kMethod = Method::SetSessionPaused;
  Uuid id;
  bool paused = false;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "setSessionPaused", json::field("id", &SetSessionPaused::id),
                            json::field("paused", &SetSessionPaused::paused));
  }
};

// --- Connection test ----------------------------------------------------------------

// `origin`: the window whose prompts the test raises; none leaves them
// without a window label.
struct TestConnection {
  static constexpr Method kMethod = Method::TestConnection;
  HostInput input;
  std::optional<std::string> origin;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "testConnection", json::field("input", &TestConnection::input),
                            json::field("origin", &TestConnection::origin));
  }
};

// The reply `testConnection`: whether the connection and login worked, and
// the host key the new connection recorded. `serverVersion` is never
// filled.
struct TestConnectionResult {
  bool ok = false;
  std::optional<std::string> host_key_type;
  std::optional<std::string> fingerprint;
  std::optional<std::string> server_version;
  std::optional<std::string> error;
  static constexpr auto json_fields() {
    using R = TestConnectionResult;
    return json::record("TestConnectionResult", json::field("ok", &R::ok),
                        json::field("hostKeyType", &R::host_key_type), json::field("fingerprint", &R::fingerprint),
                        json::field("serverVersion", &R::server_version), json::field("error", &R::error));
  }
};

// --- Prompts ------------------------------------------------------------------

struct RespondPrompt {
  static constexpr Method kMethod = Method::RespondPrompt;
  Uuid id;
  PromptResponse response;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "respondPrompt", json::field("id", &RespondPrompt::id),
                            json::field("response", &RespondPrompt::response));
  }
};

// --- Highlight sets -------------------------------------------------------------

struct SaveHighlightSet {
  static constexpr Method kMethod = Method::SaveHighlightSet;
  HighlightSet set;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "saveHighlightSet", json::field("set", &SaveHighlightSet::set));
  }
};

// The id is plain text, not a UUID: set ids carry a "user:" or "builtin:"
// prefix.
struct DeleteHighlightSet {
  static constexpr Method kMethod = Method::DeleteHighlightSet;
  std::string id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "deleteHighlightSet", json::field("id", &DeleteHighlightSet::id));
  }
};

}  // namespace qor::api

extern template struct qor::json::Codec<qor::api::TestConnectionResult>;
