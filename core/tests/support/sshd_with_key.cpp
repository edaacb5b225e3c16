#include "support/sshd_with_key.hpp"

#include <utility>

namespace qor::test {

tl::expected<SshdWithKey, std::string> start_sshd_with_key() {
  auto key = make_key();
  if (!key) return tl::unexpected("key: " + key.error());
  auto host = SshdHost::start({.authorized_keys = {key->public_text}});
  if (!host) return tl::unexpected("sshd: " + host.error());
  return SshdWithKey{std::move(*key), std::move(*host)};
}

}  // namespace qor::test
