#pragma once

// Testing the certificate of one https service link: connect, run a TLS
// handshake whose verifier records this computer's verdict instead of
// stopping at it, take the server's leaf certificate and close. No
// application data is ever sent, and no session is kept or resumed: every
// check is a fresh connection that ends right after the handshake.
//
// The verdict is OpenSSL's: the system trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured) with a host-name or IP-address check. No
// revocation data is fetched, so no certificate is ever reported revoked.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "qor/tlscheck/certificate_status.hpp"

namespace qor {

class Clock;

struct PeerCertificate {
  // The leaf certificate as DER.
  std::vector<std::uint8_t> der;
  // None when the certificate verifies for the host name.
  std::optional<std::string> trust_error;
};

// Fails with the text the status shows as its `error`.
asio::awaitable<tl::expected<PeerCertificate, std::string>> fetch_peer_certificate(std::string host,
                                                                                   std::uint16_t port);

inline constexpr std::chrono::seconds kCertificateCheckLimit{10};

// Never fails: every problem is the returned status's `error`. The time
// limit runs on `clock` and covers resolution, connect and handshake.
asio::awaitable<CertificateStatus> check_service_certificate(Clock& clock, std::string label, std::string url);

}  // namespace qor
