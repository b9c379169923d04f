#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Zolva needs.
# Idempotent and quick when everything is present already. Run as root.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache git ffmpeg
  libcurl4-openssl-dev zlib1g-dev libssl-dev libqrcodegencpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libsimdjson-dev
  libpcre2-dev
  poppler-utils unzip zip python3 curl bubblewrap passt openssl iproute2 util-linux ca-certificates
  openssh-client
  nodejs binutils clangd
  php-cli ruby node-typescript
  chromium python3-icalendar
  tzdata
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb x11-apps xdotool
  xorriso clang lld
  fonts-dejavu-core python3-yaml
  python3-lzo python3-pil
  hyperfine valgrind
  libsecret-tools gnome-keyring
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Real MCP servers for the extension tests, pinned, from the npm registry into
# tests/.npm (never fetched by the build or the tests themselves).
MCP_TEST_DIR="$(cd "$(dirname "$0")/.." && pwd)/tests/.npm"
MCP_PACKAGES=(
  @modelcontextprotocol/server-everything@2026.8.31
  @modelcontextprotocol/server-filesystem@2026.8.31
)
if ! command -v npm >/dev/null; then
  echo "setup: npm is missing (it comes with nodejs); the MCP tests will be skipped" >&2
elif [ ! -f "$MCP_TEST_DIR/.pinned" ] || [ "$(cat "$MCP_TEST_DIR/.pinned")" != "${MCP_PACKAGES[*]}" ]; then
  mkdir -p "$MCP_TEST_DIR"
  npm install --no-audit --no-fund --loglevel=error --prefix "$MCP_TEST_DIR" "${MCP_PACKAGES[@]}"
  echo "${MCP_PACKAGES[*]}" > "$MCP_TEST_DIR/.pinned"
fi
