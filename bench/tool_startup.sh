#!/usr/bin/env bash
# Start-up of one tool run (`zolva-server tool --list`) against the python3 interpreter
# (resolved past any shim) running `-c pass`.
# Needs: hyperfine (Debian), a built ./build/zolva-server.
set -euo pipefail
cd "$(dirname "$0")/.."
dpkg-query -W -f='${Status}' hyperfine 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends hyperfine; }
hyperfine -N --warmup 20 --runs "${1:-300}" \
  './build/zolva-server tool --list' "$(python3 -c 'import sys; print(sys.executable)') -c pass"
