#!/usr/bin/env bash
# Builds the interface into ui/dist, which the desktop program embeds.
# Does only what is due: installs the locked packages when node_modules is
# missing or older than package-lock.json, and builds when a source is newer
# than the last build. Safe to run again and from several builds at once.
#
#   ui/build.sh [--install-only]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"

install_only=0
case "${1:-}" in
  --install-only) install_only=1 ;;
  "") ;;
  *) echo "ui/build.sh: unknown option $1" >&2; exit 2 ;;
esac

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "ui/build.sh: Node.js 20.19 or newer with npm is needed to build the interface" >&2
  exit 1
fi
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "ui/build.sh: Node.js $(node --version) is too old; the interface needs 20.19 or newer" >&2
  exit 1
fi

# One build at a time in this folder.
exec 9<"$here"
flock 9

# The installed tree is stamped with the checksum of the lock file it came
# from: a checkout that only touched the lock file's time (a fresh clone or
# worktree sharing node_modules) does not reinstall.
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
installed=node_modules/.qor-installed-lock
if [ ! -f "$installed" ] || [ "$(cat "$installed")" != "$lock_sum" ]; then
  echo "==> ui: npm ci"
  npm ci --no-audit --no-fund
  echo "$lock_sum" > "$installed"
fi
[ "$install_only" -eq 1 ] && exit 0

stamp=dist/index.html
if [ -f "$stamp" ] && [ -z "$(find index.html package.json package-lock.json tsconfig.json vite.config.ts src public \
      -newer "$stamp" -print -quit 2>/dev/null)" ]; then
  exit 0
fi
# The "program" mode leaves the offline demo out (vite.config.ts).
echo "==> ui: npm run build"
npm run build -- --mode program
