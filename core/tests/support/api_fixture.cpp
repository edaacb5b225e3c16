#include "support/api_fixture.hpp"

#include "qor/json/codec.hpp"

namespace qor::engine_test {

ApiOutcome ApiTest::call(std::string_view command) {
  std::string text = R"({"user":"local","command":)";
  text += command;
  text += "}";
  auto request = json::parse_request(text);
  if (!request) {
    ADD_FAILURE() << "request is not JSON: " << request.error().text() << "\n" << text;
    return {ApiOutcome::Form::DecodeFailure, {}, {}};
  }
  return await(run_api_request(core(), *request));
}

json::Value ApiTest::ok(std::string_view command, std::string_view kind) {
  ApiOutcome outcome = call(command);
  if (outcome.form != ApiOutcome::Form::Reply) {
    ADD_FAILURE() << "expected a " << kind << " reply to " << command << ", got " << outcome.json;
    return {};
  }
  auto reply = json::parse_document(outcome.json);
  if (!reply) {
    ADD_FAILURE() << "reply is not JSON: " << outcome.json;
    return {};
  }
  const json::Value* got_kind = reply->find("kind");
  if (got_kind == nullptr || !got_kind->is_string() || got_kind->as_string() != kind) {
    ADD_FAILURE() << "expected kind " << kind << ", got " << outcome.json;
    return {};
  }
  const json::Value* value = reply->find("value");
  return value != nullptr ? *value : json::Value();
}

ApiError ApiTest::error(std::string_view command) {
  ApiOutcome outcome = call(command);
  if (outcome.form != ApiOutcome::Form::Error) {
    ADD_FAILURE() << "expected an error reply to " << command << ", got " << outcome.json;
    return {};
  }
  auto error = json::from_text<ApiError>(outcome.json);
  if (!error) {
    ADD_FAILURE() << "error reply does not read back: " << outcome.json;
    return {};
  }
  return *error;
}

}  // namespace qor::engine_test
