#pragma once

// A decoded request: the envelope (`user`, `command`) and the method with its
// fields. Each method with fields has a struct of its own (see
// methods_*.hpp) declaring its keys once with
// `json::variant_of("Command", "<cmd>", json::field(...)...)` and naming its
// method in `kMethod`; a method without fields carries no struct.

#include <cassert>
#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "qor/api/method.hpp"

namespace qor::json {
class Value;
}

namespace qor::api {

template <class T>
concept MethodFields = requires {
  { T::kMethod } -> std::convertible_to<Method>;
  T::json_fields();
};

class Command {
 public:
  // A method without fields.
  explicit Command(Method method) : method_(method) {}
  template <MethodFields M>
  explicit Command(M fields) : method_(M::kMethod), fields_(std::make_shared<M>(std::move(fields))) {}

  Method method() const noexcept { return method_; }

  // The fields of the method this command names; asking for another
  // method's fields is a programming error.
  template <MethodFields M>
  M& fields() noexcept {
    assert(method_ == M::kMethod && fields_);
    return *static_cast<M*>(fields_.get());
  }
  template <MethodFields M>
  const M& fields() const noexcept {
    assert(method_ == M::kMethod && fields_);
    return *static_cast<const M*>(fields_.get());
  }

 private:
  Method method_;
  std::shared_ptr<void> fields_;
};

struct Request {
  std::string user;
  Command command;
};

// The failure text of a request that does not decode ("missing field `cmd`").
using DecodeFailure = std::string;

tl::expected<Request, DecodeFailure> decode_api_request(const json::Value& request);
tl::expected<Command, DecodeFailure> read_command(const json::Value& command);

// What the `api` command fails with when its request does not decode:
// "invalid args `request` for command `api`: <failure>".
std::string decode_failure_text(std::string_view failure);

}  // namespace qor::api
