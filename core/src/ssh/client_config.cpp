#include "qor/ssh/client_config.hpp"

#include <libssh/libssh.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "qor/log/log.hpp"
#include "ssh/session_core.hpp"

namespace qor {
namespace {

constexpr Logger kClientConfigLog{"qor::ssh"};

// Whether the library can offer this one algorithm: it refuses a list that
// holds nothing it knows.
bool supported(ssh_session scratch, ssh_options_e option, std::string_view name) {
  const std::string one(name);
  return ssh_options_set(scratch, option, one.c_str()) == 0;
}

template <std::size_t N>
std::vector<std::string> keep_supported(ssh_session scratch, ssh_options_e option,
                                        const std::array<std::string_view, N>& names,
                                        std::vector<std::string>& dropped) {
  std::vector<std::string> kept;
  for (auto name : names) {
    if (supported(scratch, option, name))
      kept.emplace_back(name);
    else
      dropped.emplace_back(name);
  }
  return kept;
}

bool is_kex_marker(std::string_view name) {
  return name == "ext-info-c" || name == "ext-info-s" || name == "kex-strict-c-v00@openssh.com" ||
         name == "kex-strict-s-v00@openssh.com";
}

OfferedAlgorithms compute_offered() {
  ensure_libssh_thread();
  OfferedAlgorithms out;
  ssh_session scratch = ssh_new();
  if (scratch == nullptr) return out;
  for (auto name : AlgorithmPreferences::kex) {
    if (is_kex_marker(name)) continue;
    if (supported(scratch, SSH_OPTIONS_KEY_EXCHANGE, name))
      out.kex.emplace_back(name);
    else
      out.dropped.emplace_back(name);
  }
  // The library appends the client's own markers to every key exchange it
  // starts; the server forms are never sent by a client.
  out.kex.emplace_back("ext-info-c");
  out.kex.emplace_back("kex-strict-c-v00@openssh.com");
  out.host_keys = keep_supported(scratch, SSH_OPTIONS_HOSTKEYS, AlgorithmPreferences::host_keys, out.dropped);
  out.ciphers = keep_supported(scratch, SSH_OPTIONS_CIPHERS_C_S, AlgorithmPreferences::ciphers, out.dropped);
  out.macs = keep_supported(scratch, SSH_OPTIONS_HMAC_C_S, AlgorithmPreferences::macs, out.dropped);
  out.compression =
      keep_supported(scratch, SSH_OPTIONS_COMPRESSION_C_S, AlgorithmPreferences::compression, out.dropped);
  ssh_free(scratch);
  if (!out.dropped.empty())
    kClientConfigLog.debug("algorithms the SSH library lacks are not offered", {{"dropped", join_names(out.dropped)}});
  return out;
}

}  // namespace

const OfferedAlgorithms& offered_algorithms() {
  static const OfferedAlgorithms offered = compute_offered();
  return offered;
}

std::vector<std::string> host_keys_preferring(std::span<const std::string> known_types) {
  // Every RSA signature algorithm is made with an "ssh-rsa" key.
  auto key_type = [](std::string_view algorithm) -> std::string_view {
    return algorithm.starts_with("rsa-sha2-") ? std::string_view("ssh-rsa") : algorithm;
  };
  auto known = [&](const std::string& algorithm) {
    return std::find(known_types.begin(), known_types.end(), key_type(algorithm)) != known_types.end();
  };
  const auto& offered = offered_algorithms().host_keys;
  std::vector<std::string> out;
  out.reserve(offered.size());
  std::copy_if(offered.begin(), offered.end(), std::back_inserter(out), known);
  std::copy_if(offered.begin(), offered.end(), std::back_inserter(out), std::not_fn(known));
  return out;
}

std::string join_names(std::span<const std::string> names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace qor
