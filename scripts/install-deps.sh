#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when
# any is missing. Safe to run again. (chromium: the tests open the page of
# dvstill index in it, headless.)
set -euo pipefail

# dvstill writes JPEG through libjpeg-turbo and EXIF through libexif; its
# tests read the metadata back with exiftool. The tool's PNG writer
# stands on libdeflate; libpng and libspng are beside it for comparison
# (benchmarks and tests), and the tests read PNG with libpng. CPack's
# packages need dpkg-dev (dpkg-shlibdeps) and rpm (rpmbuild); a test counts
# the reads of a far frame with strace. Burnt-in text is drawn in a font
# that fontconfig finds, rasterised by FreeType.
packages=(cmake g++ make pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
          libpng-dev libcli11-dev clang-format libavformat-dev libavcodec-dev libavutil-dev
          libjpeg-dev libexif-dev libimage-exiftool-perl chromium libdeflate-dev libspng-dev
          dpkg-dev rpm strace libfreetype-dev libfontconfig-dev fonts-dejavu-core)
if [ "${ZEB_WITH_FUZZ:-0}" = 1 ]; then
    packages+=(clang libclang-rt-14-dev)
fi
if [ "${ZEB_WITH_CLANG:-0}" = 1 ]; then
    packages+=(clang)
fi
if [ "${ZEB_WITH_VALGRIND:-0}" = 1 ]; then
    packages+=(valgrind)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
