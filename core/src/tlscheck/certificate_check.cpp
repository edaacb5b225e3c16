#include "qor/tlscheck/certificate_check.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

#include "qor/runtime/clock.hpp"
#include "qor/runtime/timeout.hpp"
#include "qor/tlscheck/certificate_summary.hpp"

namespace qor {
namespace {

constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);
constexpr const char* kNoStore = "this computer's certificate store is not available";

// One client context for the process. It holds the trust store, which is
// read once; sessions are never cached, so nothing of one check carries
// over to the next.
struct SharedContext {
  asio::ssl::context context{asio::ssl::context::tls_client};
  bool trust_store = false;

  SharedContext() {
    SSL_CTX* native = context.native_handle();
    trust_store = SSL_CTX_set_default_verify_paths(native) == 1;
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
    context.set_verify_mode(asio::ssl::verify_peer);
  }
};

SharedContext& shared_context() {
  static SharedContext shared;
  return shared;
}

// The verifier's findings for one connection: not consulted until the
// handshake calls it, then the first problem it reported, if any.
struct Recorder {
  std::mutex mutex;
  bool consulted = false;
  std::optional<std::string> problem;

  void note(bool preverified, int error) {
    std::lock_guard lock(mutex);
    consulted = true;
    if (!preverified && !problem) problem = verdict_text(error);
  }

  static std::string verdict_text(int error) {
    switch (error) {
      case X509_V_ERR_CERT_HAS_EXPIRED:
        return "expired";
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return "not valid yet";
      case X509_V_ERR_CERT_REVOKED:
        return "revoked";
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      case X509_V_ERR_CERT_UNTRUSTED:
        return "not issued by an authority this computer trusts";
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "not valid for this host name";
      default:
        return X509_verify_cert_error_string(error);
    }
  }
};

bool is_dns_name(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      // A single trailing dot (a fully qualified name) is allowed.
      if (label == 0 && !(i == host.size() && i > 0)) return false;
      if (label > 63) return false;
      label = 0;
      continue;
    }
    const char c = host[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
    ++label;
  }
  return true;
}

// A cancelled wait (the check's time limit) must end the coroutine as a
// cancellation, not as a value, so that the limit reports "timed out".
void rethrow_if_aborted(const std::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw asio::system_error(ec);
}

}  // namespace

asio::awaitable<tl::expected<PeerCertificate, std::string>> fetch_peer_certificate(std::string host,
                                                                                   std::uint16_t port) {
  std::error_code address_error;
  (void)asio::ip::make_address(host, address_error);
  const bool is_ip = !address_error;
  if (!is_ip && !is_dns_name(host)) co_return tl::unexpected(host + " is not a valid host name");

  SharedContext& shared = shared_context();
  auto executor = co_await asio::this_coro::executor;
  asio::ssl::stream<asio::ip::tcp::socket> stream(executor, shared.context);
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  auto recorder = std::make_shared<Recorder>();
  // Every certificate is let through so that it can be read; the verdict
  // only goes into the recorder. Handshake signatures are still checked.
  stream.set_verify_callback([recorder](bool preverified, asio::ssl::verify_context& ctx) {
    recorder->note(preverified, X509_STORE_CTX_get_error(ctx.native_handle()));
    return true;
  });

  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kAwait);
  rethrow_if_aborted(resolve_error);
  if (resolve_error) co_return tl::unexpected("could not connect: " + resolve_error.message());
  if (endpoints.empty()) co_return tl::unexpected(std::string("could not connect: could not resolve to any address"));
  auto [connect_error, endpoint] = co_await asio::async_connect(stream.lowest_layer(), endpoints, kAwait);
  rethrow_if_aborted(connect_error);
  if (connect_error) co_return tl::unexpected("could not connect: " + connect_error.message());
  std::error_code ignored;
  stream.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);

  auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client, kAwait);
  rethrow_if_aborted(handshake_error);
  if (handshake_error) co_return tl::unexpected("TLS handshake failed: " + handshake_error.message());

  PeerCertificate result;
  X509* leaf = SSL_get1_peer_certificate(ssl);
  if (leaf == nullptr) co_return tl::unexpected(std::string("the server sent no certificate"));
  const int length = i2d_X509(leaf, nullptr);
  if (length > 0) {
    result.der.resize(static_cast<std::size_t>(length));
    unsigned char* out = result.der.data();
    i2d_X509(leaf, &out);
  }
  X509_free(leaf);
  if (result.der.empty()) co_return tl::unexpected(std::string("the server sent no certificate"));

  {
    std::lock_guard lock(recorder->mutex);
    if (!shared.trust_store) {
      result.trust_error = kNoStore;
    } else if (!recorder->consulted) {
      result.trust_error = "not checked";
    } else {
      result.trust_error = recorder->problem;
    }
  }
  // Dropped without a close_notify: nothing at all is written after the
  // handshake.
  stream.lowest_layer().close(ignored);
  co_return result;
}

asio::awaitable<CertificateStatus> check_service_certificate(Clock& clock, std::string label, std::string url) {
  auto address = parse_https_address(url);
  if (!address) co_return CertificateStatus::failed(std::move(label), std::move(url), "not an https address", unix_now_ms());
  auto fetched = co_await with_timeout(clock, kCertificateCheckLimit, fetch_peer_certificate(address->host, address->port));
  if (!fetched) co_return CertificateStatus::failed(std::move(label), std::move(url), "timed out", unix_now_ms());
  if (!*fetched) co_return CertificateStatus::failed(std::move(label), std::move(url), std::move(fetched->error()), unix_now_ms());
  const std::int64_t now = unix_now_ms();
  auto summary = read_certificate_summary((*fetched)->der);
  if (!summary) co_return CertificateStatus::failed(std::move(label), std::move(url), "could not read the certificate", now);
  CertificateStatus status;
  status.label = std::move(label);
  status.url = std::move(url);
  status.checked_at_ms = now;
  status.not_after_ms = summary->not_after_ms;
  status.days_left = days_left_between(now, summary->not_after_ms);
  status.subject = std::move(summary->subject);
  status.issuer = std::move(summary->issuer);
  status.trust_error = std::move((*fetched)->trust_error);
  status.trusted = !status.trust_error;
  co_return status;
}

}  // namespace qor
