// Certificate checks against real `openssl s_server` instances whose
// certificates a test authority issued; the authority is the only trust
// anchor (SSL_CERT_FILE). Also the address and DER readers on their own.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "qor/runtime/clock.hpp"
#include "qor/runtime/runtime.hpp"
#include "qor/tlscheck/certificate_check.hpp"
#include "qor/tlscheck/certificate_summary.hpp"
#include "support/tls_servers.hpp"

namespace qor {
namespace {

using test::TestCertificate;

TEST(HttpsAddress, Table) {
  struct Case {
    const char* url;
    std::optional<HttpsAddress> expected;
  };
  const std::vector<Case> cases = {
      {"  HTTPS://Example.COM:8443/path?x#y ", HttpsAddress{"Example.COM", 8443}},
      {"https://example.com", HttpsAddress{"example.com", 443}},
      {"https://user:pa@ss@host.example:+444/", HttpsAddress{"host.example", 444}},
      {"https://[::1]:8443/", HttpsAddress{"::1", 8443}},
      {"https://[fe80::1]", HttpsAddress{"fe80::1", 443}},
      {"http://example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https://host:", std::nullopt},
      {"https://host:0", std::nullopt},
      {"https://host:65536", std::nullopt},
      {"https://host:8a", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://[]:1", std::nullopt},
      {"https://a:b:443", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_https_address(c.url), c.expected) << c.url;
}

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(DerReader, TimesAndDays) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  const std::int64_t day = 86'400'000;
  EXPECT_EQ(parse_asn1_time(0x17, bytes("490101000000Z")), days_from_civil(2049, 1, 1) * day);
  EXPECT_EQ(parse_asn1_time(0x17, bytes("500101000000Z")), days_from_civil(1950, 1, 1) * day);
  EXPECT_EQ(parse_asn1_time(0x17, bytes("7001010001Z")), 60'000);  // no seconds
  EXPECT_EQ(parse_asn1_time(0x18, bytes("20230231000000Z")), days_from_civil(2023, 3, 3) * day);
  EXPECT_FALSE(parse_asn1_time(0x18, bytes("20230101000000.5Z")));
  EXPECT_FALSE(parse_asn1_time(0x18, bytes("20230101000000+0100")));
  EXPECT_FALSE(parse_asn1_time(0x18, bytes("20231301000000Z")));
  EXPECT_FALSE(parse_asn1_time(0x04, bytes("20230101000000Z")));
  EXPECT_EQ(days_left_between(0, day), 1);
  EXPECT_EQ(days_left_between(0, day - 1), 0);
  EXPECT_EQ(days_left_between(0, -1), -1);
  EXPECT_EQ(days_left_between(0, 36 * 3'600'000), 1);
  EXPECT_EQ(days_left_between(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int32_t>::max());
}

TEST(DerReader, ElementsAndNames) {
  const std::uint8_t long_form[] = {0x30, 0x81, 0x02, 0x05, 0x00};
  auto element = read_der_element(long_form);
  ASSERT_TRUE(element);
  EXPECT_EQ(element->content.size(), 2U);
  const std::uint8_t indefinite[] = {0x30, 0x80, 0x00, 0x00};
  EXPECT_FALSE(read_der_element(indefinite));
  const std::uint8_t lying[] = {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_FALSE(read_der_element(lying));
  // SET { SEQ { OID 2.5.4.10, UTF8 "Org" } }, SET { SEQ { OID 2.5.4.3, UTF8 " " } }
  const std::uint8_t organisation_only[] = {0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0A, 0x0C, 0x01, 'O',
                                            0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x01, ' '};
  EXPECT_EQ(describe_certificate_name(organisation_only), "O");
  const std::uint8_t truncated[] = {0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0A, 0x0C, 0x01, 'O', 0x31, 0x0A};
  EXPECT_FALSE(describe_certificate_name(truncated));
  EXPECT_FALSE(read_certificate_summary(bytes("\x30\x03\x02\x01\x01")));
}

// A Name of one common name: SET { SEQ { OID 2.5.4.3, UTF8String value } }.
std::vector<std::uint8_t> common_name(const std::string& value) {
  auto with_length = [](std::uint8_t tag, const std::vector<std::uint8_t>& content) {
    std::vector<std::uint8_t> out{tag};
    if (content.size() < 0x80) {
      out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
      // Byte by byte: GCC 12 wrongly finds a list inserted here out of bounds
      // in a Release build.
      out.push_back(0x82);
      out.push_back(static_cast<std::uint8_t>(content.size() >> 8));
      out.push_back(static_cast<std::uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  std::vector<std::uint8_t> pair{0x06, 0x03, 0x55, 0x04, 0x03};
  const auto text = with_length(0x0C, std::vector<std::uint8_t>(value.begin(), value.end()));
  pair.insert(pair.end(), text.begin(), text.end());
  return with_length(0x31, with_length(0x30, pair));
}

// A server's names reach the page with their controls and direction
// overrides written out as escapes, never acted on and never dropped (a
// name with a NUL inside must not read as the name around it), and cut to
// a length a line can show.
TEST(DerReader, NamesAreShownWithControlsEscapedAndCut) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b]0;owned\x07\x1b[2Jwww.example.com", "\\u{1b}]0;owned\\u{7}\\u{1b}[2Jwww.example.com"},
      {std::string("good.example\0.evil.example", 26), "good.example\\u{0}.evil.example"},
      {"\u202Emoc.elgoog.www", "\\u{202e}moc.elgoog.www"},
      {"caf\u0085e", "caf\\u{85}e"},
      {std::string(3065, 'S'), std::string(kCertificateNameMaxChars - 1, 'S') + "\u2026"},
      // An escape at the cut goes whole: never half of one before the ellipsis.
      {std::string(kCertificateNameMaxChars - 3, 'S') + "\x01tail",
       std::string(kCertificateNameMaxChars - 3, 'S') + "\u2026"},
  };
  for (const auto& [sent, shown] : cases) EXPECT_EQ(describe_certificate_name(common_name(sent)), shown);
}

// The checks run on a real runtime with a manual clock: a test decides when
// the 10-second limit passes.
class CertificateCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto ca = test::TestCa::create();
    ASSERT_TRUE(ca) << ca.error();
    ca_ = new test::TestCa(std::move(*ca));
    // Read once by the process's shared TLS context, before its first check.
    ::setenv("SSL_CERT_FILE", ca_->ca_file().c_str(), 1);
    ::setenv("SSL_CERT_DIR", ca_->ca_file().parent_path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }

  CertificateCheck() : runtime_(2) { runtime_.start(); }
  ~CertificateCheck() override {
    clock_->advance(std::chrono::hours(1));
    runtime_.stop();
  }

  std::future<CertificateStatus> start_check(std::string url) {
    return asio::co_spawn(runtime_.executor(), check_service_certificate(*clock_, "site", std::move(url)),
                          asio::use_future);
  }

  CertificateStatus check(const std::string& url) {
    auto future = start_check(url);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::abort();
    return future.get();
  }

  static test::TestCa* ca_;
  Runtime runtime_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

test::TestCa* CertificateCheck::ca_ = nullptr;

TEST_F(CertificateCheck, EachCertificateGetsItsVerdict) {
  struct Case {
    TestCertificate kind;
    const char* host;
    std::optional<std::string> trust_error;
    std::function<bool(std::int32_t)> days;
    std::optional<std::string> subject;
  };
  const std::vector<Case> cases = {
      {TestCertificate::Valid, "localhost", std::nullopt, [](std::int32_t d) { return d == 19 || d == 20; }, "localhost"},
      {TestCertificate::Expired, "localhost", "expired", [](std::int32_t d) { return d < -2000; }, "localhost"},
      {TestCertificate::NotYetValid, "localhost", "not valid yet", [](std::int32_t d) { return d > 4000; }, "localhost"},
      {TestCertificate::WrongName, "localhost", "not valid for this host name", [](std::int32_t d) { return d >= 19; },
       "other.example"},
      {TestCertificate::IpAddress, "127.0.0.1", std::nullopt, [](std::int32_t d) { return d >= 19; }, "Qorvane Test IP"},
      {TestCertificate::SelfSigned, "localhost", "not issued by an authority this computer trusts",
       [](std::int32_t d) { return d >= 19; }, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::certificate_name(c.kind));
    auto server = ca_->serve(c.kind);
    ASSERT_TRUE(server) << server.error();
    const std::string url = std::string("https://") + c.host + ":" + std::to_string(server->port) + "/status";
    CertificateStatus status = check(url);
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_EQ(status.trust_error, c.trust_error);
    EXPECT_EQ(status.trusted, !c.trust_error);
    EXPECT_EQ(status.url, url);
    ASSERT_TRUE(status.days_left);
    EXPECT_TRUE(c.days(*status.days_left)) << *status.days_left;
    ASSERT_TRUE(status.not_after_ms);
    EXPECT_EQ(*status.days_left, days_left_between(status.checked_at_ms, *status.not_after_ms));
    EXPECT_EQ(status.subject, c.subject);
    EXPECT_EQ(status.issuer, c.kind == TestCertificate::SelfSigned ? "localhost" : "Qorvane Test CA");
  }
  // An IP certificate asked for by a DNS name is not valid for that name.
  auto ip = ca_->serve(TestCertificate::IpAddress);
  ASSERT_TRUE(ip);
  EXPECT_EQ(check("https://localhost:" + std::to_string(ip->port)).trust_error, "not valid for this host name");
}

TEST_F(CertificateCheck, FailuresBecomeTheStatusError) {
  auto closed = test::pick_free_port("127.0.0.1");
  ASSERT_TRUE(closed);
  CertificateStatus refused = check("https://127.0.0.1:" + std::to_string(*closed));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->rfind("could not connect: ", 0), 0U) << *refused.error;
  EXPECT_FALSE(refused.trusted);
  EXPECT_FALSE(refused.days_left);

  EXPECT_EQ(check("http://localhost").error, "not an https address");
  EXPECT_EQ(check("https://bad_host!name/").error, "bad_host!name is not a valid host name");

  // A server that accepts and never answers the handshake: "timed out"
  // once the limit passes on the clock.
  auto silent = test::SilentPort::open();
  ASSERT_TRUE(silent) << silent.error();
  auto pending = start_check("https://127.0.0.1:" + std::to_string(silent->port()));
  EXPECT_NE(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);
  clock_->advance(std::chrono::seconds(9));
  EXPECT_NE(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
  clock_->advance(std::chrono::seconds(1));
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(pending.get().error, "timed out");
}

}  // namespace
}  // namespace qor
