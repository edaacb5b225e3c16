#include "support/sshd_api_fixture.hpp"

#include <utility>

#include "qor/inventory/known_host_rows.hpp"
#include "qor/key_formats/public_key.hpp"
#include "qor/ssh/ssh_context.hpp"

namespace qor::engine_test {

void trust_host_keys(Store& store, const std::string& address, std::uint16_t port,
                     const std::vector<std::string>& host_key_lines) {
  for (const std::string& line : host_key_lines) {
    auto key = parse_public_key_line(line);
    ASSERT_TRUE(key) << key.error();
    const std::string type = line.substr(0, line.find(' '));
    ASSERT_TRUE(save_known_host(store, host_pattern(address, port), type, fingerprint_text(*key), line, "imported"));
  }
}

std::string remote_host_input(std::string_view name, const std::optional<std::string>& group, std::string_view address,
                              std::uint16_t port, std::string_view user, const std::string& credential) {
  const std::string overrides =
      R"({"username":)" + json::to_json(std::string(user)) + R"(,"credentialId":)" + json::to_json(credential) + "}";
  return R"({"groupId":)" + (group ? json::to_json(*group) : std::string("null")) + R"(,"name":)" +
         json::to_json(std::string(name)) + R"(,"address":)" + json::to_json(std::string(address)) + R"(,"port":)" +
         std::to_string(port) + R"(,"overrides":)" + overrides +
         R"(,"tags":[],"color":null,"icon":null,"startDirectory":null,"monitoring":false,"serviceLinks":[],)"
         R"("notes":null})";
}

void SshdApiTest::SetUp() {
  KeyedSshdSuite::SetUp();
  if (HasFatalFailure()) return;
  credential_ = planted_credential("box key", test::user_key().private_path.string());
}

void SshdApiTest::TearDown() {
  end_sessions();
  KeyedSshdSuite::TearDown();
}

std::string SshdApiTest::planted_credential(std::string_view label, const std::string& path) {
  const std::string id = text_of(ok(R"({"cmd":"createCredential","input":{"label":)" + quoted(label) +
                                        R"(,"secret":{"kind":"keyFile","path":)" + quoted(path) + "}}}",
                                    "credential"),
                                 "id");
  EXPECT_FALSE(id.empty());
  return id;
}

void SshdApiTest::trust_sshd() {
  auto store = core().store();
  ASSERT_TRUE(store);
  trust_host_keys(**store, "127.0.0.1", sshd->port(), sshd->host_keys());
}

std::string SshdApiTest::sshd_host_input(std::string_view name, std::uint16_t port, const std::string& credential,
                                         const std::optional<std::string>& group) {
  return remote_host_input(name, group, "127.0.0.1", port, sshd->user(), credential);
}

std::string SshdApiTest::add_sshd_host(std::string_view name, const std::optional<std::string>& group) {
  const std::string id = text_of(
      ok(R"({"cmd":"createHost","input":)" + sshd_host_input(name, sshd->port(), credential_, group) + "}", "host"),
      "id");
  EXPECT_FALSE(id.empty());
  timeline();
  return id;
}

}  // namespace qor::engine_test
