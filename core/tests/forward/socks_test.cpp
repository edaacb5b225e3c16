#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/forward/socks.hpp"

namespace qor::socks {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds the client's bytes field by field, as the relay reads them, and
// records what the server writes back.
struct Outcome {
  Bytes written;
  std::string error;  // empty when the handshake completed
  std::string host;
  std::uint16_t port = 0;
  std::size_t consumed = 0;  // bytes the handshake took
  bool done = false;
};

Outcome run(const Bytes& client) {
  Handshake handshake;
  Outcome out;
  std::size_t at = 0;
  while (handshake.wanted() > 0) {
    const std::size_t wanted = handshake.wanted();
    if (client.size() - at < wanted) {
      out.error = "end of file";
      break;
    }
    auto step = handshake.feed(std::span<const std::uint8_t>(client.data() + at, wanted));
    at += wanted;
    out.written.insert(out.written.end(), step.reply.begin(), step.reply.end());
    if (step.error) {
      out.error = *step.error;
      break;
    }
    if (step.done) {
      out.done = true;
      out.host = handshake.host();
      out.port = handshake.port();
      break;
    }
  }
  out.consumed = at;
  return out;
}

Bytes reply_of(std::uint8_t code) {
  const auto r = reply(code);
  return Bytes(r.begin(), r.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kGreeting = {5, 1, 0};
const Bytes kChosen = {5, 0};

TEST(SocksHandshake, Table) {
  struct Case {
    std::string name;
    Bytes client;
    Bytes written;
    std::string error;
    std::string host;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"ipv4 connect", concat({kGreeting, {5, 1, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}}), kChosen, "", "127.0.0.1", 8080},
      {"no-auth offered second", concat({{5, 2, 2, 0}, {5, 1, 0, 1, 10, 0, 0, 7, 1, 0xBB}}), kChosen, "", "10.0.0.7",
       443},
      {"only method 2", {5, 1, 2}, {5, 0xFF}, "the SOCKS client requires authentication", "", 0},
      {"no methods", {5, 0}, {5, 0xFF}, "the SOCKS client requires authentication", "", 0},
      {"socks4", {4, 1, 0, 80, 127, 0, 0, 1, 0}, {}, "not a SOCKS5 client (only SOCKS5 is supported)", "", 0},
      {"request version 4", concat({kGreeting, {4, 1, 0, 1}}), kChosen, "bad SOCKS request", "", 0},
      {"bind", concat({kGreeting, {5, 2, 0, 1, 1, 2, 3, 4, 0, 80}}), concat({kChosen, reply_of(7)}),
       "only SOCKS CONNECT is supported", "", 0},
      {"address type 2", concat({kGreeting, {5, 1, 0, 2, 9, 9, 9}}), concat({kChosen, reply_of(8)}),
       "unsupported address type", "", 0},
      {"reserved byte set", concat({kGreeting, {5, 1, 0x7F, 1, 1, 1, 1, 1, 0, 1}}), kChosen, "", "1.1.1.1", 1},
      {"empty name", concat({kGreeting, {5, 1, 0, 3, 0, 0, 22}}), kChosen, "", "", 22},
      {"name kept as sent",
       concat({kGreeting, {5, 1, 0, 3, 12, 'E', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'C', 'O', 'M', '.', 0, 80}}), kChosen,
       "", "Example.COM.", 80},
      {"name with byte FF", concat({kGreeting, {5, 1, 0, 3, 2, 'a', 0xFF, 0, 80}}), kChosen, "bad host name", "", 0},
      {"ipv6 loopback", concat({kGreeting, {5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}}),
       kChosen, "", "::1", 22},
      {"closes halfway", concat({kGreeting, {5, 1, 0, 1, 127}}), kChosen, "end of file", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = run(c.client);
    EXPECT_EQ(out.written, c.written);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.done, c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(out.host, c.host);
      EXPECT_EQ(out.port, c.port);
    }
  }
}

TEST(SocksHandshake, ReadsNotOneByteBehindTheRequest) {
  const Bytes request = concat({kGreeting, {5, 1, 0, 3, 1, 'h', 0, 80}});
  const Bytes client = concat({request, {'G', 'E', 'T'}});
  const Outcome out = run(client);
  ASSERT_TRUE(out.done);
  EXPECT_EQ(out.consumed, request.size());
}

TEST(SocksHandshake, NamesUpTo255BytesAreRead) {
  Bytes request = concat({kGreeting, {5, 1, 0, 3, 255}});
  request.insert(request.end(), 255, 'a');
  request.push_back(0);
  request.push_back(80);
  const Outcome out = run(request);
  ASSERT_TRUE(out.done) << out.error;
  EXPECT_EQ(out.host, std::string(255, 'a'));
}

TEST(SocksIpv6Text, FollowsTheCanonicalForm) {
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0}, "fe80::abcd:0:0:0"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7}, "::ffff:192.0.2.7"},
  };
  for (const Case& c : cases) EXPECT_EQ(ipv6_text(c.bytes), c.text);
}

}  // namespace
}  // namespace qor::socks
