#include "support/tls_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "support/process.hpp"

namespace qor::test {
namespace {

tl::expected<void, std::string> run(const std::vector<std::string>& argv) {
  auto result = run_command(argv);
  if (!result.ok()) return tl::make_unexpected(result.describe());
  return {};
}

struct Leaf {
  TestCertificate kind;
  std::string subject;
  std::string san;
  std::string start;  // openssl ca -startdate / -enddate, YYYYMMDDHHMMSSZ
  std::string end;
};

}  // namespace

std::string certificate_name(TestCertificate kind) {
  switch (kind) {
    case TestCertificate::Valid: return "valid";
    case TestCertificate::Expired: return "expired";
    case TestCertificate::NotYetValid: return "future";
    case TestCertificate::WrongName: return "wrongname";
    case TestCertificate::IpAddress: return "ip";
    case TestCertificate::SelfSigned: return "selfsigned";
  }
  return "unknown";
}

tl::expected<TestCa, std::string> TestCa::create() {
  auto dir = TempDir::create("qor-test-ca");
  if (!dir) return tl::make_unexpected(dir.error());
  const auto root = dir->path();
  auto path = [&](const std::string& name) { return (root / name).string(); };
  std::ofstream(root / "index.txt").close();
  std::ofstream(root / "serial") << "1000\n";
  std::ofstream(root / "ca.cnf") << "[ca]\ndefault_ca=test\n[test]\ndir=" << root.string()
                                 << "\ndatabase=$dir/index.txt\nserial=$dir/serial\nnew_certs_dir=$dir\n"
                                    "certificate=$dir/ca.pem\nprivate_key=$dir/ca.key\ndefault_md=sha256\n"
                                    "policy=any\nunique_subject=no\ncopy_extensions=copy\npreserve=yes\n"
                                    "[any]\ncommonName=optional\norganizationName=optional\n";
  if (auto ok = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "30", "-subj",
                     "/O=Qorvane Test/CN=Qorvane Test CA"});
      !ok) {
    return tl::make_unexpected(ok.error());
  }
  const std::vector<Leaf> leaves = {
      {TestCertificate::Valid, "/O=Qorvane Test/CN=localhost", "DNS:localhost", "", ""},
      {TestCertificate::Expired, "/CN=localhost", "DNS:localhost", "20200101000000Z", "20200201000000Z"},
      {TestCertificate::NotYetValid, "/CN=localhost", "DNS:localhost", "20400101000000Z", "20400201000000Z"},
      {TestCertificate::WrongName, "/CN=other.example", "DNS:other.example", "", ""},
      {TestCertificate::IpAddress, "/O=Qorvane Test IP", "IP:127.0.0.1", "", ""},
  };
  for (const Leaf& leaf : leaves) {
    const std::string name = certificate_name(leaf.kind);
    if (auto ok = run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       path(name + ".key"), "-out", path(name + ".csr"), "-subj", leaf.subject, "-addext",
                       "subjectAltName=" + leaf.san});
        !ok) {
      return tl::make_unexpected(ok.error());
    }
    std::vector<std::string> sign = {"openssl", "ca", "-batch", "-config", path("ca.cnf"), "-in", path(name + ".csr"),
                                     "-out", path(name + ".pem"), "-notext"};
    if (leaf.start.empty()) {
      sign.insert(sign.end(), {"-days", "20"});
    } else {
      sign.insert(sign.end(), {"-startdate", leaf.start, "-enddate", leaf.end});
    }
    if (auto ok = run(sign); !ok) return tl::make_unexpected(ok.error());
  }
  if (auto ok = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", path("selfsigned.key"), "-out", path("selfsigned.pem"), "-days", "20", "-subj",
                     "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
      !ok) {
    return tl::make_unexpected(ok.error());
  }
  return TestCa(std::move(*dir));
}

tl::expected<ListeningServer, std::string> TestCa::serve(TestCertificate kind) const {
  return serve_file(certificate_name(kind));
}

tl::expected<ListeningServer, std::string> TestCa::serve_file(const std::string& name) const {
  const auto root = dir_.path();
  return start_listening_server("s_server " + name, "127.0.0.1", root / ("s_server-" + name + ".log"),
                                [&](std::uint16_t port) -> tl::expected<std::vector<std::string>, std::string> {
                                  return std::vector<std::string>{
                                      "openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                      "-cert", (root / (name + ".pem")).string(), "-key",
                                      (root / (name + ".key")).string(), "-no_dhe"};
                                });
}

tl::expected<SilentPort, std::string> SilentPort::open() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::make_unexpected(std::string("socket failed"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return tl::make_unexpected(std::string("could not listen"));
  }
  return SilentPort(fd, ntohs(address.sin_port));
}

SilentPort::SilentPort(SilentPort&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

SilentPort::~SilentPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qor::test
