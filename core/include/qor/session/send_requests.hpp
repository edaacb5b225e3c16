#pragma once

// The fields of the methods that type into terminals: one text into several
// sessions, and the stored password at a sudo prompt. Each struct declares
// its keys in declaration order, which is also the order of the positional
// form.

#include <string>
#include <vector>

#include "qor/api/method.hpp"
#include "qor/base/uuid.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct SendText {
  static constexpr Method kMethod = Method::SendText;
  std::vector<Uuid> session_ids;
  std::string text;
  bool run = false;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "sendText", json::field("sessionIds", &SendText::session_ids),
                            json::field("text", &SendText::text), json::field("run", &SendText::run));
  }
};

struct SendAccountPassword {
  static constexpr Method kMethod = Method::SendAccountPassword;
  Uuid session_id;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "sendAccountPassword",
                            json::field("sessionId", &SendAccountPassword::session_id));
  }
};

}  // namespace qor::api
