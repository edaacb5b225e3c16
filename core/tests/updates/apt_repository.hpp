#pragma once

// The local apt repository the update tests install from, built inside a
// sandbox host: qor-demo 1.0 and qor-fix 1.0 installed, qor-demo 2.0 in a
// plain suite and qor-fix 1.1 in a "-security" suite.

#include <string_view>

namespace qor {

// Builds the repository and installs the old versions, as root inside the
// sandbox; the machine's own package sources are hidden from its apt.
inline constexpr std::string_view kRepository = R"sh(set -e
R=/srv/qor-repo
rm -rf "$R"; mkdir -p "$R/build" "$R/stable" "$R/security"
mk() {
  d="$R/build/$1-$2"; mkdir -p "$d/DEBIAN"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\nDescription: test package\n' "$1" "$2" >"$d/DEBIAN/control"
  dpkg-deb -b "$d" "$3/$1_$2_all.deb" >/dev/null
}
mk qor-demo 1.0 "$R/build"; mk qor-fix 1.0 "$R/build"
mk qor-demo 2.0 "$R/stable"; mk qor-fix 1.1 "$R/security"
dpkg -i "$R/build/qor-demo_1.0_all.deb" "$R/build/qor-fix_1.0_all.deb" >/dev/null
for s in stable security; do
  cd "$R/$s"
  dpkg-scanpackages . /dev/null >Packages 2>/dev/null
  {
    printf 'Origin: Qorvane\nLabel: Qorvane\nSuite: qor-%s\nCodename: qor-%s\nArchitectures: all amd64\nSHA256:\n' "$s" "$s"
    printf ' %s %s Packages\n' "$(sha256sum Packages | cut -d' ' -f1)" "$(wc -c <Packages)"
  } >Release
done
rm -f /etc/apt/sources.list.d/* /var/lib/apt/lists/*_* 2>/dev/null || true
printf 'deb [trusted=yes] file:%s/stable ./\ndeb [trusted=yes] file:%s/security ./\n' "$R" "$R" >/etc/apt/sources.list
)sh";

// Puts the old versions back after a test installed the new ones.
inline constexpr std::string_view kDowngrade =
    "dpkg -i /srv/qor-repo/build/qor-demo_1.0_all.deb /srv/qor-repo/build/qor-fix_1.0_all.deb >/dev/null 2>&1";

}  // namespace qor
