#pragma once

// The fields of the prompt and highlight-set methods. Each struct declares
// its keys in declaration order, which is also the order of the positional
// form.

#include <string>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"
#include "qor/session/highlight.hpp"
#include "qor/session/prompt_response.hpp"

namespace qor::api {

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
