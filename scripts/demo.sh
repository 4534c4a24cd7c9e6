#!/usr/bin/env bash
# Builds the library and converts the bundled sample still to a BMP in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target cnvdv_demo maps >/dev/null
mkdir -p out
root=$(pwd)
# CNVDV finds the map files in the current directory: run beside them.
(cd build && ./cnvdv_demo "$root/examples/sample625.dvf" "$root/out/sample625.bmp")
