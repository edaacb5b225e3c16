#pragma once

// Shared by the session suites: the control characters their terminal
// inputs are made of, and a record read from request JSON and written back.

#include <string>
#include <string_view>

#include "qor/json/codec.hpp"
#include "qor/json/value.hpp"

namespace qor::session_test {

inline const std::string ESC = "\x1b";
inline const std::string BEL = "\x07";

// "ok " and the record written back, or "err " and the reader's error.
template <class T>
std::string read_request(std::string_view text) {
  auto value = json::parse_request(text);
  if (!value) return "parse " + value.error().text();
  auto record = json::from_request<T>(*value);
  if (!record) return "err " + record.error().text();
  return "ok " + json::to_json(*record);
}

}  // namespace qor::session_test
