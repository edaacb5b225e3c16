// Every method of the API is served by exactly one registration or is on the
// one list of methods whose subsystem is not built yet, and what the decoder
// accepts is exactly what the dispatcher serves.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "qor/api/command.hpp"
#include "qor/api/method.hpp"
#include "qor/dispatch/registered_methods.hpp"
#include "qor/json/value.hpp"
#include "rows_of_registrations.hpp"

namespace qor {
namespace {

bool not_built_yet(api::Method method) {
  const auto list = methods_not_built_yet();
  return std::find(list.begin(), list.end(), method) != list.end();
}

// The failure text when the method is refused as a name not in the list;
// empty when the decoder knows the method (its fields may still be wrong).
std::string refusal(api::Method method) {
  const std::string name(api::method_name(method));
  auto request = json::parse_request(R"({"cmd":")" + name + R"("})");
  EXPECT_TRUE(request);
  auto command = api::read_command(*request);
  if (command) return {};
  return command.error().find("unknown variant `" + name + "`") == 0 ? command.error() : std::string();
}

TEST(MethodRegistry, EveryMethodIsRegisteredOnceOrListedAsNotBuiltYet) {
  for (std::size_t i = 0; i < api::kMethodCount; ++i) {
    const auto method = static_cast<api::Method>(i);
    const std::size_t registrations = method_registrations(method);
    SCOPED_TRACE(std::string(api::method_name(method)));
    if (not_built_yet(method)) {
      EXPECT_EQ(registrations, 0u) << "registered, yet still listed as not built";
    } else {
      EXPECT_EQ(registrations, 1u) << "neither registered once nor listed as not built";
    }
  }
}

// Every subsystem has landed: a method added from now on comes with its
// registration, and the registry test above catches one that does not.
TEST(MethodRegistry, NoMethodIsListedAsNotBuiltYet) {
  std::string listed;
  for (const api::Method method : methods_not_built_yet()) listed += std::string(api::method_name(method)) + " ";
  EXPECT_TRUE(listed.empty()) << listed;
}

TEST(MethodRegistry, TheNotBuiltListNamesEachMethodOnceInTheMethodsOrder) {
  const auto list = methods_not_built_yet();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
}

// The decoder and the dispatcher read the same registrations: a registered
// method decodes (or fails on its fields), one not built is refused as an
// unknown name.
TEST(MethodRegistry, TheDecoderAcceptsExactlyTheRegisteredMethods) {
  for (std::size_t i = 0; i < api::kMethodCount; ++i) {
    const auto method = static_cast<api::Method>(i);
    SCOPED_TRACE(std::string(api::method_name(method)));
    const std::string refused = refusal(method);
    EXPECT_EQ(!refused.empty(), not_built_yet(method)) << refused.substr(0, 120);
  }
}

// The fuzz build cannot link the handlers, so it decodes with the
// registrations it reads out of the method files' text; a registration
// written in a way that reading misses would leave its method unfuzzed.
TEST(MethodRegistry, TheRegistrationsReadFromTheMethodFilesAreTheRegisteredOnes) {
  std::vector<api::Method> read;
  for (const auto& row : api::rows::kRowsOfRegistrations) read.push_back(row.method);
  std::sort(read.begin(), read.end());
  std::vector<std::string_view> read_names;
  for (const api::Method method : read) read_names.push_back(api::method_name(method));
  std::vector<std::string_view> registered_names;
  for (std::size_t i = 0; i < api::kMethodCount; ++i) {
    const auto method = static_cast<api::Method>(i);
    if (method_registrations(method) > 0) registered_names.push_back(api::method_name(method));
  }
  EXPECT_EQ(read_names, registered_names);
}

}  // namespace
}  // namespace qor
