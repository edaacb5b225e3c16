#pragma once

// Reading what a certificate check needs out of bytes a server sent: the
// DER of an X.509 certificate (validity and the two names), and the https
// address of a service link. Plain parsers over untrusted input, free of
// asynchronous code so the fuzz build compiles them alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor {

struct DerElement {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> content;
  std::span<const std::uint8_t> rest;
};

// One DER element with a single-byte tag and a definite length of at most
// four length bytes; none when it does not fit in `bytes`.
std::optional<DerElement> read_der_element(std::span<const std::uint8_t> bytes);

// Days since 1970-01-01 of a date on the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// A UTCTime (0x17) or GeneralizedTime (0x18) in UTC ("Z"), as milliseconds
// since the Unix epoch.
std::optional<std::int64_t> parse_asn1_time(std::uint8_t tag, std::span<const std::uint8_t> content);

// A name longer than this is cut (a subject is made by whoever runs the
// server, and a real one is far shorter).
inline constexpr std::size_t kCertificateNameMaxChars = 200;

// The common name of a DER Name's content, else its first organisation, as
// it may be shown: see escaped_display_text.
std::optional<std::string> describe_certificate_name(std::span<const std::uint8_t> content);

struct CertificateSummary {
  std::optional<std::string> subject;
  std::optional<std::string> issuer;
  std::int64_t not_before_ms = 0;
  std::int64_t not_after_ms = 0;
};

std::optional<CertificateSummary> read_certificate_summary(std::span<const std::uint8_t> der);

struct HttpsAddress {
  std::string host;
  std::uint16_t port = 443;
  friend bool operator==(const HttpsAddress&, const HttpsAddress&) = default;
};

// The host and port of an "https://" address (scheme in any case), or none.
std::optional<HttpsAddress> parse_https_address(std::string_view url);

}  // namespace qor
