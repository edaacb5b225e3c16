#pragma once

// The local apt repository the update tests install from, built inside a
// sandbox host, and the admin accounts that update it: qor-demo 1.0 and qor-fix 1.0 installed, qor-demo 2.0 in a
// plain suite and qor-fix 1.1 in a "-security" suite.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "qor/admin/posix_admin.hpp"
#include "support/sandbox_host.hpp"

namespace qor {

// The repository's two helpers: `mk name version folder [control lines]
// [postinst body]` builds a package, `index suite` writes a suite's lists.
// Tests that need packages of their own build them with these and index
// the suite again.
inline constexpr std::string_view kRepositoryTools = R"sh(set -e
R=/srv/qor-repo
mk() {
  d="$R/build/$1-$2"; rm -rf "$d"; mkdir -p "$d/DEBIAN"
  {
    printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\nDescription: test package\n' "$1" "$2"
    if [ -n "${4:-}" ]; then printf '%s\n' "$4"; fi
  } >"$d/DEBIAN/control"
  if [ -n "${5:-}" ]; then printf '#!/bin/sh\n%s\n' "$5" >"$d/DEBIAN/postinst"; chmod 0755 "$d/DEBIAN/postinst"; fi
  dpkg-deb -b "$d" "$3/$1_$2_all.deb" >/dev/null
}
index() {
  (
    cd "$R/$1"
    dpkg-scanpackages . /dev/null >Packages 2>/dev/null
    {
      printf 'Origin: Qorvane\nLabel: Qorvane\nSuite: qor-%s\nCodename: qor-%s\nArchitectures: all amd64\nSHA256:\n' "$1" "$1"
      printf ' %s %s Packages\n' "$(sha256sum Packages | cut -d' ' -f1)" "$(wc -c <Packages)"
    } >Release
  )
}
)sh";

// Builds the repository and installs the old versions, as root inside the
// sandbox; the machine's own package sources are hidden from its apt.
inline const std::string kRepository = std::string(kRepositoryTools) + R"sh(rm -rf "$R"; mkdir -p "$R/build" "$R/stable" "$R/security"
mk qor-demo 1.0 "$R/build"; mk qor-fix 1.0 "$R/build"
mk qor-demo 2.0 "$R/stable"; mk qor-fix 1.1 "$R/security"
dpkg -i "$R/build/qor-demo_1.0_all.deb" "$R/build/qor-fix_1.0_all.deb" >/dev/null
index stable; index security
rm -f /etc/apt/sources.list.d/* /var/lib/apt/lists/*_* 2>/dev/null || true
printf 'deb [trusted=yes] file:%s/stable ./\ndeb [trusted=yes] file:%s/security ./\n' "$R" "$R" >/etc/apt/sources.list
)sh";

// Puts the old versions back after a test installed the new ones.
inline constexpr std::string_view kDowngrade =
    "dpkg -i /srv/qor-repo/build/qor-demo_1.0_all.deb /srv/qor-repo/build/qor-fix_1.0_all.deb >/dev/null 2>&1";

// The rule the admin setup would install for `user`, from the sandbox's
// own facts; `reboot` false leaves the reboot commands out.
inline tl::expected<void, std::string> restricted_rule(const test::SandboxHost& host, const std::string& user, bool reboot) {
  const auto facts_run = host.run("sh -s", host_facts_script(user));
  if (!facts_run.ok()) return tl::unexpected("facts: " + facts_run.describe());
  HostFacts facts = read_host_facts(facts_run.out);
  if (!reboot) {
    for (const char* tool : {"reboot", "shutdown", "systemctl"}) facts.tools.erase(tool);
  }
  auto rule = sudo_rule_text(user, false, facts, false);
  if (!rule) return tl::unexpected("rule: " + rule.error());
  return host.write_file("/etc/sudoers.d/90-qor-" + user, *rule, "0440");
}

// A sandbox host with the repository built, then prepared by the test
// file; `failure` says which step failed.
struct UpdateSandbox {
  std::optional<test::SandboxHost> host;
  std::string failure;
};
inline UpdateSandbox start_update_sandbox(
    const std::function<tl::expected<void, std::string>(const test::SandboxHost&)>& prepare) {
  UpdateSandbox s;
  auto host = test::SandboxHost::start();
  if (!host) {
    s.failure = host.error();
    return s;
  }
  if (auto built = host->run("sh -s", kRepository, std::chrono::seconds(120)); !built.ok()) {
    s.failure = "repository: " + built.describe();
    return s;
  }
  if (auto ok = prepare(*host); !ok) {
    s.failure = ok.error();
    return s;
  }
  s.host = std::move(*host);
  return s;
}

}  // namespace qor
