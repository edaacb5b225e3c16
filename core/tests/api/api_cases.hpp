#pragma once

// Shared by the request tables: a request's text decoded the way the `api`
// command receives it, and the decoded fields written back as JSON so that a
// table row can state what they hold.

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "qor/api/command.hpp"
#include "qor/json/value.hpp"

namespace qor::api::test {

inline constexpr std::string_view kId = "6f1c2a9e-3b4d-4c5e-8f70-112233445566";
inline constexpr std::string_view kOtherId = "0a0b0c0d-1111-4222-8333-444455556666";

// The whole request text, parsed as requests are and decoded.
tl::expected<Request, DecodeFailure> decode_text(std::string_view request);
// A command's text, sent inside {"user":"local","command":...}.
tl::expected<Command, DecodeFailure> decode_command(std::string_view command);

// The decoded fields as their declaration writes them ({"id":...}); empty
// for a method without fields.
std::string written_fields(const Command& command);

// Empty when every member that `expected` names holds the same value in
// `actual` (objects compared member by member, to any depth; everything
// else compared whole); otherwise where and how they differ.
std::string mismatch(const json::Value& actual, const json::Value& expected, const std::string& path = "$");

// `{"id":"$ID"}` with the test ids put in for $ID and $OTHER.
std::string with_ids(std::string_view text);

}  // namespace qor::api::test
