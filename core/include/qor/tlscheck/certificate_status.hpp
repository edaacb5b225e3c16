#pragma once

// The result of testing the TLS certificate of one service link of a host:
// either the certificate was read (its validity end, names and whether this
// computer trusts it), or the reason none could be read.

#include <cstdint>
#include <optional>
#include <string>

#include "qor/json/codec.hpp"
#include "qor/json/record.hpp"

namespace qor {

struct CertificateStatus {
  std::string label;
  std::string url;
  std::int64_t checked_at_ms = 0;
  std::optional<std::int64_t> not_after_ms;
  std::optional<std::int32_t> days_left;
  std::optional<std::string> subject;
  std::optional<std::string> issuer;
  bool trusted = false;
  std::optional<std::string> trust_error;
  std::optional<std::string> error;

  // A test that yielded no certificate, dated `now_ms` (0 before 1970).
  static CertificateStatus failed(std::string label, std::string url, std::string message, std::int64_t now_ms);

  friend bool operator==(const CertificateStatus&, const CertificateStatus&) = default;

  static constexpr auto json_fields() {
    using S = CertificateStatus;
    return json::record("CertificateStatus", json::field("label", &S::label), json::field("url", &S::url),
                        json::field("checkedAtMs", &S::checked_at_ms), json::field("notAfterMs", &S::not_after_ms),
                        json::field("daysLeft", &S::days_left), json::field("subject", &S::subject),
                        json::field("issuer", &S::issuer), json::field("trusted", &S::trusted),
                        json::field("trustError", &S::trust_error), json::field("error", &S::error));
  }
};

// Whole days from `checked_at_ms` to `not_after_ms`, rounded towards minus
// infinity and kept within the signed 32-bit range.
std::int32_t days_left_between(std::int64_t checked_at_ms, std::int64_t not_after_ms);

// Milliseconds since the Unix epoch on the system clock, 0 before 1970.
std::int64_t unix_now_ms();

}  // namespace qor

extern template struct qor::json::Codec<qor::CertificateStatus>;
