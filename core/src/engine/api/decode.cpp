// The request envelope and the command: which method a request names and
// where its fields are. The fields themselves are read by the method's row.
#include "module/command_rows.hpp"
#include "qor/json/error.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/json/value.hpp"

namespace qor::api {
namespace {

using json::Value;
using json::detail::last_value;
using rows::Decoded;
using rows::failure;
using rows::Row;

constexpr std::string_view kRequestExpecting = "struct Request";
constexpr std::size_t kRequestFields = 2;

// The row of the method a `cmd` value names. A method whose fields this
// program does not read yet is refused like a name that is not in the list.
tl::expected<const Row*, DecodeFailure> read_method(const Value& name) {
  if (!name.is_string()) return failure(json::detail::invalid_type(name, "variant identifier"));
  const std::optional<Method> method = find_method(name.as_string());
  const Row* row = method ? rows::find_row(*method) : nullptr;
  if (row == nullptr) return failure(json::errors::unknown_variant(name.as_string(), kMethodNames));
  return row;
}

Decoded read_command_members(rows::Members members) {
  const Value* name = last_value(members, "cmd");
  if (name == nullptr) return failure(json::errors::missing_field("cmd"));
  auto row = read_method(*name);
  if (!row) return tl::unexpected(std::move(row.error()));
  // A method without fields ignores every other key.
  if ((*row)->read_members == nullptr) return Command((*row)->method);
  return (*row)->read_members(members);
}

Decoded read_command_elements(rows::Elements elements) {
  if (elements.empty()) return failure(json::errors::missing_field("cmd"));
  auto row = read_method(elements.front());
  if (!row) return tl::unexpected(std::move(row.error()));
  const rows::Elements fields = elements.subspan(1);
  if ((*row)->read_elements == nullptr) {
    if (!fields.empty()) {
      return failure(json::errors::invalid_length(fields.size(), json::errors::elements_in_sequence(0)));
    }
    return Command((*row)->method);
  }
  return (*row)->read_elements(fields);
}

tl::expected<Request, DecodeFailure> read_request_members(rows::Members members) {
  // `command` comes before `user` in byte order, so its failure is the one
  // reported when both are wrong.
  const Value* command = last_value(members, "command");
  const Value* user = last_value(members, "user");
  std::optional<Command> decoded;
  if (command != nullptr) {
    auto read = read_command(*command);
    if (!read) return tl::unexpected(std::move(read.error()));
    decoded.emplace(std::move(*read));
  }
  if (user != nullptr && !user->is_string()) return failure(json::detail::invalid_type(*user, "a string"));
  if (user == nullptr) return failure(json::errors::missing_field("user"));
  if (!decoded) return failure(json::errors::missing_field("command"));
  return Request{std::string(user->as_string()), std::move(*decoded)};
}

tl::expected<Request, DecodeFailure> read_request_elements(rows::Elements elements) {
  const std::string expecting = json::errors::with_elements(kRequestExpecting, kRequestFields);
  if (elements.empty()) return failure(json::errors::invalid_length(0, expecting));
  if (!elements[0].is_string()) return failure(json::detail::invalid_type(elements[0], "a string"));
  if (elements.size() == 1) return failure(json::errors::invalid_length(1, expecting));
  auto command = read_command(elements[1]);
  if (!command) return tl::unexpected(std::move(command.error()));
  if (elements.size() > kRequestFields) {
    return failure(json::errors::invalid_length(elements.size(), "fewer elements in array"));
  }
  return Request{std::string(elements[0].as_string()), std::move(*command)};
}

}  // namespace

tl::expected<Request, DecodeFailure> decode_api_request(const json::Value& request) {
  if (request.is_object()) return read_request_members(request.as_object());
  if (request.is_array()) return read_request_elements(request.as_array());
  return failure(json::detail::invalid_type(request, kRequestExpecting));
}

tl::expected<Command, DecodeFailure> read_command(const json::Value& command) {
  if (command.is_object()) return read_command_members(command.as_object());
  if (command.is_array()) return read_command_elements(command.as_array());
  return failure(json::detail::invalid_type(command, json::detail::tagged_expecting("Command")));
}

std::string decode_failure_text(std::string_view failure) {
  std::string text = "invalid args `request` for command `api`: ";
  text += failure;
  return text;
}

}  // namespace qor::api
