#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Skalora need.
# Safe to run again; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins qt6-translations-l10n
  libpng-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev libgif-dev libwmf-dev libemf2svg-dev
  librsvg2-dev libgdk-pixbuf-2.0-dev liblcms2-dev fonts-urw-base35
  libhwy-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth fonts-dejavu-core fonts-dejavu-extra
  python3 python3-numpy python3-pil python3-torch libopenblas0-openmp
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
