#pragma once

// A test certificate authority and `openssl s_server` instances on
// loopback presenting certificates made by it: valid, expired, not yet
// valid, issued for another name, for an IP address, and self-signed. The
// authority's certificate is what a test hands to OpenSSL as its trust
// store (SSL_CERT_FILE).

#include <cstdint>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "support/net.hpp"
#include "support/temp_dir.hpp"

namespace qor::test {

enum class TestCertificate { Valid, Expired, NotYetValid, WrongName, IpAddress, SelfSigned };

class TestCa {
 public:
  static tl::expected<TestCa, std::string> create();

  // The authority's certificate, for SSL_CERT_FILE.
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
  // Starts a server presenting that certificate on 127.0.0.1.
  tl::expected<ListeningServer, std::string> serve(TestCertificate kind) const;
  // A server presenting the valid certificate that exits after one
  // handshake, for many endpoints at once.
  tl::expected<ListeningServer, std::string> serve_file(const std::string& name) const;

 private:
  explicit TestCa(TempDir dir) : dir_(std::move(dir)) {}
  TempDir dir_;
};

// The certificate file names, for the CA's files.
std::string certificate_name(TestCertificate kind);

// A TCP listener that accepts and never answers (a TLS handshake to it
// never ends).
class SilentPort {
 public:
  static tl::expected<SilentPort, std::string> open();
  SilentPort(SilentPort&& other) noexcept;
  SilentPort& operator=(SilentPort&&) = delete;
  ~SilentPort();
  std::uint16_t port() const { return port_; }

 private:
  SilentPort(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace qor::test
