#include "support/keyed_sshd.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

namespace qor::test {

const KeyPair& user_key() {
  static const KeyPair key = [] {
    auto made = make_key({.type = "ed25519"});
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }();
  return key;
}

tl::expected<SshdHost, std::string> start_keyed_sshd(SshdOptions options) {
  options.authorized_keys.insert(options.authorized_keys.begin(), user_key().public_text);
  return SshdHost::start(std::move(options));
}

ConnectSpec spec_for(const Endpoint& endpoint, std::string label) {
  ConnectSpec spec;
  spec.pool_key = "host:" + label;
  spec.label = std::move(label);
  spec.address = endpoint.host;
  spec.port = endpoint.port;
  spec.username = endpoint.user;
  return spec;
}

ConnectSpec behind(ConnectSpec target, const ConnectSpec& jump) {
  target.jump = std::make_shared<const ConnectSpec>(jump);
  return target;
}

tl::expected<void, std::string> empty_home(const SshdHost& sshd) {
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(sshd.home(), ec)) entries.push_back(entry.path());
  if (ec) return tl::make_unexpected("list " + sshd.home().string() + ": " + ec.message());
  for (const auto& path : entries) {
    std::filesystem::remove_all(path, ec);
    if (ec) return tl::make_unexpected("remove " + path.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace qor::test
