#!/usr/bin/env bash
# Installs everything the project needs on Debian 12, builds the pinned libssh
# into a local prefix once, then configures and builds the project.
# Safe to run again: each step checks whether it still has work to do.
#
#   scripts/setup.sh [--no-build] [--build-dir DIR] [--build-type Debug|Release]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
build_dir="$top/build/debug"
build_type=Debug
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --build-dir) build_dir=$2; shift ;;
    --build-type) build_type=$2; shift ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

libssh_version=0.11.5
libssh_prefix="$top/third_party/libssh"

say() { printf '==> %s\n' "$*"; }

if [ "$(id -u)" -eq 0 ]; then
  as_root() { "$@"; }
elif command -v sudo >/dev/null 2>&1; then
  as_root() { sudo "$@"; }
else
  echo "setup.sh: installing packages needs root or sudo" >&2
  exit 1
fi

# --- apt sources ------------------------------------------------------------
# The backports and trixie source entries are derived from the machine's own
# Debian entry, so whatever mirror the machine already trusts is reused and no
# host name is ever written by this project.
debian_entry() {
  # Prints "URI|SIGNED_BY" of the first main Debian entry for bookworm.
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v RS= '
      /Suites:[^\n]*bookworm([ \n]|$)/ && /Types:[^\n]*deb([ \n]|$)/ && !/security/ {
        uri=""; sb="";
        n=split($0, lines, "\n");
        for (i=1;i<=n;i++) {
          if (lines[i] ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", lines[i]); split(lines[i], u, " "); uri=u[1] }
          if (lines[i] ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", lines[i]); sb=lines[i] }
        }
        if (uri != "") { print uri "|" sb; exit }
      }' "$f" && return 0
  done
  local line
  line=$(grep -hE '^deb(\s+\[[^]]*\])?\s+\S+\s+bookworm\s' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n1 || true)
  if [ -n "$line" ]; then
    echo "$line" | sed -E 's/^deb(\s+\[[^]]*\])?\s+(\S+).*/\2|/'
  fi
}

write_if_changed() {
  # write_if_changed FILE: replaces FILE with stdin when its content differs.
  local target=$1 tmp
  tmp=$(mktemp)
  cat >"$tmp"
  if ! cmp -s "$tmp" "$target" 2>/dev/null; then
    as_root install -m 0644 "$tmp" "$target"
    rm -f "$tmp"
    return 0
  fi
  rm -f "$tmp"
  return 1
}

setup_sources() {
  local entry uri signed changed=0
  entry=$(debian_entry)
  if [ -z "$entry" ]; then
    echo "setup.sh: no Debian bookworm entry found in the apt sources" >&2
    exit 1
  fi
  uri=${entry%%|*}
  signed=${entry#*|}
  [ -n "$signed" ] || signed=/usr/share/keyrings/debian-archive-keyring.gpg
  if write_if_changed /etc/apt/sources.list.d/qorvane-backports.sources <<SRC
Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: $signed
SRC
  then changed=1; fi
  # Only source packages come from here: libssh's newer release is rebuilt
  # locally, nothing binary is taken from the next Debian release.
  if write_if_changed /etc/apt/sources.list.d/qorvane-trixie-src.sources <<SRC
Types: deb-src
URIs: $uri
Suites: trixie
Components: main
Signed-By: $signed
SRC
  then changed=1; fi
  local stamp=/var/lib/apt/lists/.qorvane-updated
  if [ "$changed" = 1 ] || [ ! -e "$stamp" ] || [ -n "$(find "$stamp" -mmin +1440 2>/dev/null)" ] \
     || { ! dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -q '^4\.' \
          && ! apt-cache show libsqlcipher-dev >/dev/null 2>&1; }; then
    say "apt-get update"
    as_root apt-get update -qq
    as_root touch "$stamp"
  fi
}

packages=(
  # toolchain
  build-essential g++ clang libclang-rt-14-dev cmake ninja-build pkg-config dpkg-dev git ccache mold
  # libraries
  libssl-dev libexpected-dev libsodium-dev libargon2-dev nlohmann-json3-dev libasio-dev
  libicu-dev libfmt-dev libspdlog-dev libcurl4-openssl-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # test peers and the desktop test bench
  openssh-server openssh-client dropbear-bin sudo passwd util-linux procps iproute2 zsh
  xvfb xauth openbox dbus dbus-x11 libglib2.0-bin gnome-keyring libsecret-tools python3-dbusmock
  webkit2gtk-driver putty-tools xclip xdotool x11-utils
  # a SOCKS client for the dynamic forward tests; TLS test servers and their authority
  curl openssl
  # an independent signer of the desktop updater's test packages
  minisign
  # folder sync: the remote change watcher on sandbox hosts, and the mirror it is measured beside
  inotify-tools rsync
)

install_packages() {
  local missing=() p installed
  # One query for every package: a start of the program checks them all.
  # dpkg-query fails for a package it has never seen; that one is missing.
  installed=" $({ dpkg-query -W -f='${Package}:${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true; } \
    | sed -n 's/:installed$//p' | tr '\n' ' ') "
  for p in "${packages[@]}"; do
    [[ "$installed" == *" $p "* ]] || missing+=("$p")
  done
  local fresh=0
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fresh=1
  fi
  # bookworm's own SQLCipher (3.4) lacks UPSERT; backports carries 4.6.
  if ! dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -q '^4\.'; then
    say "installing SQLCipher 4 from bookworm-backports"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      -t bookworm-backports libsqlcipher-dev
  fi
  # The test hosts start their own sshd and dropbear; the packaged services
  # must not hold port 22 or keep running after install.
  if [ "$fresh" = 1 ]; then
    as_root systemctl disable --now ssh dropbear >/dev/null 2>&1 || true
  fi
}

libssh_ready() {
  [ -f "$1/lib/libssh.a" ] && [ "$(cat "$1/VERSION" 2>/dev/null)" = "$libssh_version" ]
}

# A built libssh is kept outside the tree as well, so a fresh clone on the
# same machine copies it instead of building it again.
libssh_cache="${XDG_CACHE_HOME:-$HOME/.cache}/qorvane/libssh-$libssh_version"

install_libssh() {
  if libssh_ready "$libssh_prefix"; then
    if ! libssh_ready "$libssh_cache"; then
      mkdir -p "$(dirname "$libssh_cache")"
      cp -a "$libssh_prefix/." "$libssh_cache.tmp" && mv "$libssh_cache.tmp" "$libssh_cache"
    fi
    return
  fi
  if ! libssh_ready "$libssh_cache"; then
    build_libssh
  fi
  say "copying libssh $libssh_version from $libssh_cache"
  rm -rf "$libssh_prefix"
  mkdir -p "$(dirname "$libssh_prefix")"
  cp -a "$libssh_cache" "$libssh_prefix"
}

build_libssh() {
  say "building libssh $libssh_version from Debian's source package"
  local work src
  work=$(mktemp -d)
  # The trap names the folder itself: a RETURN trap stays set after this
  # function returns and fires again when later functions return, by which
  # time the local variable is gone.
  trap "rm -rf '$work'; trap - RETURN" RETURN
  local version
  version=$(apt-cache showsrc libssh 2>/dev/null | awk -v v="$libssh_version" '$1 == "Version:" && index($2, v "-") == 1 {print $2; exit}')
  [ -n "$version" ] || { echo "setup.sh: libssh $libssh_version is not in the apt sources" >&2; exit 1; }
  chmod 0755 "$work"
  # apt verifies the source package's signature and checksums.
  (cd "$work" && apt-get source -qq "libssh=$version" >/dev/null 2>&1)
  src=$(find "$work" -maxdepth 1 -type d -name "libssh-${libssh_version}*" | head -n1)
  [ -n "$src" ] || { echo "setup.sh: libssh $libssh_version source not found" >&2; exit 1; }
  cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF \
    -DWITH_GSSAPI=OFF -DWITH_SERVER=OFF -DWITH_EXAMPLES=OFF \
    -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF -DSERVER_TESTING=OFF \
    -DWITH_PCAP=OFF -DWITH_SFTP=ON -DWITH_ZLIB=ON -DWITH_NACL=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
  cmake --build "$work/build" >"$work/build.log" 2>&1 || { tail -n 50 "$work/build.log" >&2; exit 1; }
  rm -rf "$libssh_cache"
  mkdir -p "$(dirname "$libssh_cache")"
  cmake --install "$work/build" --prefix "$libssh_cache" >/dev/null
  echo "$libssh_version" >"$libssh_cache/VERSION"
}

configure_and_build() {
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
  cmake --build "$build_dir"
}

setup_sources
install_packages
install_libssh
# The desktop program embeds the built interface, so it comes before CMake.
"$top/ui/build.sh"
[ "$do_build" = 1 ] && configure_and_build
exit 0
