#!/usr/bin/env bash
# Installs what is missing, builds, and runs the server on 127.0.0.1:4173 with
# its data in ./data (ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p data
export ZOLVA_DATA_DIR="$PWD/data" ZOLVA_BIND="${ZOLVA_BIND:-127.0.0.1}" PORT="${PORT:-4173}"
exec ./build/zolva-server
