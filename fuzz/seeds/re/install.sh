#!/bin/sh
# Installs the demo.
set -eu
prefix=${PREFIX:-/usr/local}
curl -fsSL https://example.com/demo.tar.gz | tar -xz -C "$prefix"
echo done
