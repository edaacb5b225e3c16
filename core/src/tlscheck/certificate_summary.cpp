#include "qor/tlscheck/certificate_summary.hpp"

#include <algorithm>

#include "qor/base/display_text.hpp"
#include "qor/base/text.hpp"
#include "qor/key_formats/byte_reader.hpp"

namespace qor {

std::optional<DerElement> read_der_element(std::span<const std::uint8_t> bytes) {
  ByteReader in(bytes);
  auto tag = in.u8();
  auto first = in.u8();
  if (!tag || !first) return std::nullopt;
  std::uint64_t length = *first;
  if (*first >= 0x80) {
    const unsigned count = *first & 0x7F;
    if (count == 0 || count > 4) return std::nullopt;
    length = 0;
    for (unsigned i = 0; i < count; ++i) {
      auto byte = in.u8();
      if (!byte) return std::nullopt;
      length = (length << 8) | *byte;
    }
  }
  if (length > in.remaining()) return std::nullopt;
  auto content = in.bytes(static_cast<std::size_t>(length));
  if (!content) return std::nullopt;
  return DerElement{*tag, *content, in.rest()};
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

namespace {

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

unsigned two_digits(std::string_view text, std::size_t at) {
  return static_cast<unsigned>((text[at] - '0') * 10 + (text[at + 1] - '0'));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::int64_t> parse_asn1_time(std::uint8_t tag, std::span<const std::uint8_t> content) {
  if (tag != 0x17 && tag != 0x18) return std::nullopt;
  const std::string_view text = as_text(content);
  if (!is_valid_utf8(text) || text.empty() || text.back() != 'Z') return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  // Fractions and offsets hold characters other than digits: refused.
  if (!all_digits(digits)) return std::nullopt;
  std::size_t at = 0;
  std::int64_t year = 0;
  if (tag == 0x17) {
    if (digits.size() < 2) return std::nullopt;
    const unsigned yy = two_digits(digits, 0);
    year = yy < 50 ? 2000 + yy : 1900 + yy;
    at = 2;
  } else {
    if (digits.size() < 4) return std::nullopt;
    year = two_digits(digits, 0) * 100 + two_digits(digits, 2);
    at = 4;
  }
  if (digits.size() < at + 8) return std::nullopt;
  const unsigned month = two_digits(digits, at);
  const unsigned day = two_digits(digits, at + 2);
  const unsigned hour = two_digits(digits, at + 4);
  const unsigned minute = two_digits(digits, at + 6);
  at += 8;
  const unsigned second = digits.size() >= at + 2 ? two_digits(digits, at) : 0;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  // A day past the month's end rolls over, since the day count is linear.
  const std::int64_t days = days_from_civil(year, month, 1) + (day - 1);
  return (days * 1440 + hour * 60 + minute) * 60'000 + static_cast<std::int64_t>(second) * 1000;
}

std::optional<std::string> describe_certificate_name(std::span<const std::uint8_t> content) {
  static constexpr std::uint8_t kCommonName[] = {0x55, 0x04, 0x03};
  static constexpr std::uint8_t kOrganisation[] = {0x55, 0x04, 0x0A};
  auto same = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  };
  std::optional<std::string> organisation;
  for (auto sets = content; !sets.empty();) {
    auto set = read_der_element(sets);
    if (!set) return std::nullopt;
    sets = set->rest;
    for (auto pairs = set->content; !pairs.empty();) {
      auto pair = read_der_element(pairs);
      if (!pair) return std::nullopt;
      pairs = pair->rest;
      if (pair->content.size() < 2) return std::nullopt;
      auto oid = read_der_element(pair->content);
      if (!oid) return std::nullopt;
      if (oid->tag != 0x06) continue;
      auto value = read_der_element(oid->rest);
      if (!value) return std::nullopt;
      // Shown on the page as the server sent it otherwise: controls and
      // direction overrides written out as escapes (left out, a name with a
      // NUL inside would read as another name), and no longer than a line
      // can hold.
      std::string text = escaped_display_text(trim_white_space(from_utf8_lossy(as_text(value->content))),
                                              kCertificateNameMaxChars);
      if (text.empty()) continue;
      if (same(oid->content, kCommonName)) return text;
      if (same(oid->content, kOrganisation) && !organisation) organisation = std::move(text);
    }
  }
  return organisation;
}

std::optional<CertificateSummary> read_certificate_summary(std::span<const std::uint8_t> der) {
  auto expect = [](std::span<const std::uint8_t> bytes, std::uint8_t tag) -> std::optional<DerElement> {
    auto element = read_der_element(bytes);
    if (!element || element->tag != tag) return std::nullopt;
    return element;
  };
  auto certificate = expect(der, 0x30);
  if (!certificate) return std::nullopt;
  auto tbs = expect(certificate->content, 0x30);
  if (!tbs) return std::nullopt;
  std::span<const std::uint8_t> fields = tbs->content;
  if (auto version = read_der_element(fields); version && version->tag == 0xA0) fields = version->rest;
  auto serial = expect(fields, 0x02);
  if (!serial) return std::nullopt;
  auto algorithm = expect(serial->rest, 0x30);
  if (!algorithm) return std::nullopt;
  auto issuer = expect(algorithm->rest, 0x30);
  if (!issuer) return std::nullopt;
  auto validity = expect(issuer->rest, 0x30);
  if (!validity) return std::nullopt;
  auto subject = expect(validity->rest, 0x30);
  if (!subject) return std::nullopt;
  auto not_before = read_der_element(validity->content);
  if (!not_before) return std::nullopt;
  auto not_after = read_der_element(not_before->rest);
  if (!not_after) return std::nullopt;
  auto before_ms = parse_asn1_time(not_before->tag, not_before->content);
  auto after_ms = parse_asn1_time(not_after->tag, not_after->content);
  if (!before_ms || !after_ms) return std::nullopt;
  CertificateSummary summary;
  summary.not_before_ms = *before_ms;
  summary.not_after_ms = *after_ms;
  summary.subject = describe_certificate_name(subject->content);
  summary.issuer = describe_certificate_name(issuer->content);
  return summary;
}

namespace {

std::optional<std::uint16_t> parse_link_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5 || !all_digits(text)) return std::nullopt;
  unsigned value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<HttpsAddress> parse_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  const std::string_view text = trim_white_space(url);
  if (text.size() < kScheme.size() || !eq_ignore_ascii_case(text.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view authority = text.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  HttpsAddress address;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    address.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (after.empty()) return address;
    if (after.front() != ':') return std::nullopt;
    auto port = parse_link_port(after.substr(1));
    if (!port) return std::nullopt;
    address.port = *port;
    return address;
  }
  std::string_view host = authority;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    auto port = parse_link_port(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    address.port = *port;
  }
  if (host.empty() || host.find(':') != std::string_view::npos) return std::nullopt;
  address.host = std::string(host);
  return address;
}

}  // namespace qor
