#include <gtest/gtest.h>

#include "qor/base/core_error.hpp"

namespace qor {
namespace {

TEST(CoreError, EachKindHasItsCodeAndText) {
  struct Row {
    CoreError error;
    std::string code;
    std::string message;
    std::string debug;
  };
  const std::vector<Row> rows{
      {CoreError::locked(), "locked", "the vault is locked", "Locked"},
      {CoreError::not_found("that prompt has already been answered or expired"), "notFound",
       "not found: that prompt has already been answered or expired",
       "NotFound(\"that prompt has already been answered or expired\")"},
      {CoreError::not_found(""), "notFound", "not found: ", "NotFound(\"\")"},
      {CoreError::invalid_input("group cycle detected"), "invalidInput", "group cycle detected",
       "InvalidInput(\"group cycle detected\")"},
      {CoreError::wrong_password(), "wrongPassword", "wrong password", "WrongPassword"},
      {CoreError::auth_failed("no key"), "authFailed", "authentication failed: no key", "AuthFailed(\"no key\")"},
      {CoreError::host_key_rejected("changed"), "hostKeyRejected", "host key rejected: changed",
       "HostKeyRejected(\"changed\")"},
      {CoreError::connection("refused"), "connection", "connection error: refused", "Connection(\"refused\")"},
      {CoreError::cancelled(), "cancelled", "cancelled", "Cancelled"},
      {CoreError::db("database is locked"), "internal", "database is locked", "Db(\"database is locked\")"},
      {CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "internal",
       "No such file or directory (os error 2)", "Io(\"No such file or directory (os error 2)\")"},
      {CoreError::internal("core stopped"), "internal", "core stopped", "Internal(\"core stopped\")"},
      {CoreError::hello_unavailable("no device"), "helloUnavailable", "no device", "HelloUnavailable(\"no device\")"},
      {CoreError::hello_key_lost(), "helloKeyLost",
       "Windows Hello can no longer unlock the vault because its key was removed or reset, so Windows Hello unlock "
       "was turned off. Unlock with your app password; you can turn Windows Hello on again in Settings > Security.",
       "HelloKeyLost"},
      {CoreError::keystore("keyring \"x\" gone"), "keystore", "keyring \"x\" gone", "Keystore(\"keyring \\\"x\\\" gone\")"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_code_name(row.error.code()), row.code) << row.debug;
    EXPECT_EQ(row.error.message(), row.message);
    EXPECT_EQ(row.error.debug(), row.debug);
    const ApiError api = ApiError::from_core(row.error);
    EXPECT_EQ(api.code, row.error.code());
    EXPECT_EQ(api.message, row.message);
  }
}

TEST(CoreError, ApiErrorIsWrittenAsCodeAndMessage) {
  EXPECT_EQ(json::to_json(ApiError::from_core(CoreError::locked())),
            R"({"code":"locked","message":"the vault is locked"})");
  EXPECT_EQ(json::to_json(ApiError::from_core(CoreError::not_found("host \"a\""))),
            R"({"code":"notFound","message":"not found: host \"a\""})");
}

TEST(CoreError, SentencesStartUpperCase) {
  EXPECT_EQ(error_sentence(CoreError::cancelled()), "Cancelled");
  EXPECT_EQ(error_sentence(CoreError::connection("timed out")), "Connection error: timed out");
  EXPECT_EQ(error_sentence(CoreError::invalid_input("ßtraße is taken")), "SStraße is taken");
  EXPECT_EQ(error_sentence(CoreError::invalid_input("épée")), "Épée");
  EXPECT_EQ(error_sentence(CoreError::invalid_input("ǆ digraph")), "Ǆ digraph");
  for (std::string_view unchanged : {"3 hosts failed", "\"quoted\"", " blank", "", "Already"}) {
    EXPECT_EQ(error_sentence(CoreError::internal(std::string(unchanged))), unchanged);
  }
  EXPECT_EQ(error_sentence(RemoteError::timed_out(30)), "The command did not finish within 30 seconds");
}

TEST(RemoteError, FoldsIntoTheEngineError) {
  const CoreError timed_out = RemoteError::timed_out(30).to_core();
  EXPECT_EQ(timed_out.kind(), CoreError::Kind::Connection);
  EXPECT_EQ(timed_out.message(), "connection error: the command did not finish within 30 seconds");
  EXPECT_EQ(RemoteError::sudo_password_needed().to_core().message(),
            "authentication failed: sudo on this host needs a password");
  EXPECT_EQ(RemoteError::sudo_password_rejected().to_core().message(),
            "authentication failed: sudo did not accept the password");
  const CoreError unavailable = RemoteError::sudo_unavailable("sudo is not installed on this host").to_core();
  EXPECT_EQ(unavailable.kind(), CoreError::Kind::InvalidInput);
  EXPECT_EQ(unavailable.message(), "sudo is not installed on this host");
  const CoreError locked = RemoteError::core_failure(CoreError::locked()).to_core();
  EXPECT_EQ(locked, CoreError::locked());
  EXPECT_EQ(json::to_json(ApiError::from_core(locked)), R"({"code":"locked","message":"the vault is locked"})");
}

}  // namespace
}  // namespace qor
