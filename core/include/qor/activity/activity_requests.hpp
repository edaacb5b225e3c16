#pragma once

// The fields of the activity methods. Each struct declares its keys in
// declaration order, which is also the order of the positional form. An
// optional member is a key that may be missing or null.

#include "qor/activity/activity.hpp"
#include "qor/api/method.hpp"
#include "qor/json/record.hpp"

namespace qor::api {

struct ListActivity {
  static constexpr Method kMethod = Method::ListActivity;
  ActivityQuery query;
  static constexpr auto json_fields() {
    return json::variant_of("Command", "listActivity", json::field("query", &ListActivity::query));
  }
};

}  // namespace qor::api
