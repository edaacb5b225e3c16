// Splitting the short host forms SSH users type into user, host and port.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qor/hostimport/jump_host_text.hpp"

namespace qor {
namespace {

struct JumpCase {
  std::string text;
  std::string host;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
};

TEST(JumpHostText, SplitsUserHostAndPort) {
  const JumpCase cases[] = {
      {"bastion", "bastion", std::nullopt, std::nullopt},
      {"admin@bastion", "bastion", "admin", std::nullopt},
      {"admin@bastion:2222", "bastion", "admin", 2222},
      {"bastion:+22", "bastion", std::nullopt, 22},
      {"bastion:", "bastion", std::nullopt, std::nullopt},
      {"bastion:ssh", "bastion", std::nullopt, std::nullopt},
      {"bastion:70000", "bastion", std::nullopt, std::nullopt},
      {"bastion:65535", "bastion", std::nullopt, 65535},
      {"bastion:65536", "bastion", std::nullopt, std::nullopt},
      {"bastion:0", "bastion", std::nullopt, 0},
      {"bastion:-22", "bastion", std::nullopt, std::nullopt},
      {"bastion:++22", "bastion", std::nullopt, std::nullopt},
      {"bastion:99999999999999999999", "bastion", std::nullopt, std::nullopt},
      {"a@b@bastion", "bastion", "a@b", std::nullopt},
      {"@bastion", "bastion", "", std::nullopt},
      {"[2001:db8::1]:2222", "2001:db8::1", std::nullopt, 2222},
      {"[2001:db8::1]", "2001:db8::1", std::nullopt, std::nullopt},
      {"[2001:db8::1]x", "2001:db8::1", std::nullopt, std::nullopt},
      {"[2001:db8::1]x:22", "2001:db8::1", std::nullopt, std::nullopt},
      {"[2001:db8::1]:http", "2001:db8::1", std::nullopt, std::nullopt},
      {"ops@[fe80::1]:2200", "fe80::1", "ops", 2200},
      {"2001:db8::1", "2001:db8::1", std::nullopt, std::nullopt},
      {"[2001:db8::1", "[2001:db8::1", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {" Bastion : 22", " Bastion ", std::nullopt, std::nullopt},
  };
  for (const JumpCase& c : cases) {
    const JumpHostText got = parse_jump_host_text(c.text);
    EXPECT_EQ(got, (JumpHostText{c.host, c.user, c.port})) << "text: \"" << c.text << "\" gave host \"" << got.host
                                                          << "\"";
  }
}

}  // namespace
}  // namespace qor
