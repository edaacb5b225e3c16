// The written reply and error reply, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qor/api/response.hpp"
#include "qor/base/core_error.hpp"
#include "qor/inventory/credential.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/settings/app_settings.hpp"

namespace qor::api {
namespace {

TEST(ApiReply, WrittenCompactWithTheKindFirst) {
  struct Case {
    Response response;
    std::string expected;
  };
  Case cases[] = {
      // `unit` has no value key at all, not a null one.
      {Response::unit(), R"({"kind":"unit"})"},
      {Response::of(ResponseKind::Credentials, std::vector<CredentialRecord>{}),
       R"({"kind":"credentials","value":[]})"},
      {Response::of_json(ResponseKind::LaunchWorkspace, "null"), R"({"kind":"launchWorkspace","value":null})"},
      {Response::of_json(ResponseKind::ClipCaptured, "null"), R"({"kind":"clipCaptured","value":null})"},
      {Response::of(ResponseKind::PublicKey, std::string("ssh-ed25519 AAAAC3Nz \"me\"\\x\n")),
       R"({"kind":"publicKey","value":"ssh-ed25519 AAAAC3Nz \"me\"\\x\n"})"},
      {Response::of(ResponseKind::Path, std::string("/home/ana")), R"({"kind":"path","value":"/home/ana"})"},
      {Response::of_json(ResponseKind::Keystore, R"({"a":1})"), R"({"kind":"keystore","value":{"a":1}})"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(response_to_json(std::move(c.response)), c.expected);
  }
}

TEST(ApiReply, RecordValueIsItsOwnersWrittenForm) {
  AppSettings settings;
  settings.auto_lock_minutes = 5;
  const std::string value = json::to_json(settings);
  ASSERT_GT(value.size(), 128u);  // longer than the buffer a reply starts with
  const std::string reply = response_to_json(Response::of(ResponseKind::Settings, settings));
  EXPECT_EQ(reply, R"({"kind":"settings","value":)" + value + "}");
  EXPECT_EQ(reply.rfind(R"({"kind":"settings","value":{"autoLockMinutes":5,)", 0), 0u);
}

TEST(ApiErrorReply, CodeAndMessageOfEveryEngineError) {
  struct Case {
    CoreError error;
    std::string expected;
  };
  const Case cases[] = {
      {CoreError::locked(), R"({"code":"locked","message":"the vault is locked"})"},
      {CoreError::not_found("host 7"), R"({"code":"notFound","message":"not found: host 7"})"},
      // A detail text passes through unchanged.
      {CoreError::invalid_input("the app password must be at least 8 characters"),
       R"({"code":"invalidInput","message":"the app password must be at least 8 characters"})"},
      {CoreError::wrong_password(), R"({"code":"wrongPassword","message":"wrong password"})"},
      {CoreError::auth_failed("no key"), R"({"code":"authFailed","message":"authentication failed: no key"})"},
      {CoreError::host_key_rejected("changed"), R"({"code":"hostKeyRejected","message":"host key rejected: changed"})"},
      {CoreError::connection("refused"), R"({"code":"connection","message":"connection error: refused"})"},
      {CoreError::cancelled(), R"({"code":"cancelled","message":"cancelled"})"},
      // Database and file-system failures only ever show "internal".
      {CoreError::db("database disk image is malformed"),
       R"({"code":"internal","message":"database disk image is malformed"})"},
      {CoreError::io(std::error_code(ENOENT, std::generic_category())),
       R"x({"code":"internal","message":"No such file or directory (os error 2)"})x"},
      {CoreError::internal("worker gone"), R"({"code":"internal","message":"worker gone"})"},
      {CoreError::hello_unavailable("Windows Hello is not available on this computer"),
       R"({"code":"helloUnavailable","message":"Windows Hello is not available on this computer"})"},
      {CoreError::hello_key_lost(),
       R"({"code":"helloKeyLost","message":"Windows Hello can no longer unlock the vault because its key was )"
       R"(removed or reset, so Windows Hello unlock was turned off. Unlock with your app password; you can turn )"
       R"(Windows Hello on again in Settings > Security."})"},
      {CoreError::keystore("the keyring is locked"), R"({"code":"keystore","message":"the keyring is locked"})"},
      // Messages are JSON strings, whatever they hold.
      {CoreError::invalid_input("a \"quoted\"\tname\\"), R"({"code":"invalidInput","message":"a \"quoted\"\tname\\"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api_error_to_json(ApiError::from_core(c.error)), c.expected) << c.error.debug();
  }
}

}  // namespace
}  // namespace qor::api
