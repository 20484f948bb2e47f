#!/usr/bin/env bash
# Installs the Debian 12 packages Skalora needs. Safe to run again; uses sudo when not run as root.
#   (no option)  building and running the program, and building its Debian package
#   --test       also the tests, the fuzz targets, the benchmarks and the package checks
#   --training   also the nnedi3 trainer (PyTorch) and the wallpapers it learns from
# The sets are kept apart because the training stack alone is several hundred megabytes that
# neither a user nor CI needs.
set -euo pipefail

usage() {
  echo "usage: $0 [--test] [--training]" >&2
  exit 2
}

# Building and running: compiler and build tools, Qt, the picture libraries, SIMD dispatch,
# Qt's German texts and the window's font. dpkg-dev (through build-essential) computes the
# package's dependencies; scdoc turns the man page's source into roff.
packages=(
  build-essential cmake ninja-build pkg-config git scdoc
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins qt6-translations-l10n
  libpng-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev libgif-dev libwmf-dev libemf2svg-dev
  librsvg2-dev libgdk-pixbuf-2.0-dev liblcms2-dev libexiv2-dev fonts-urw-base35
  libhwy-dev
  fonts-dejavu-core fonts-dejavu-extra
)
# Tests, fuzzing (clang with its sanitizer runtime), benchmarks (some generate their pictures
# with Python's standard library), the enlargement's edge test (numpy, PIL), the check of the
# trainer's quantised forward against the plug-in's 8-bit path (torch), the screenshot under
# Xvfb, and the validators of the package's desktop entry and AppStream metadata and of the
# package itself (lintian).
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth
  python3 python3-numpy python3-pil python3-torch parallel
  desktop-file-utils appstream lintian
)
# The trainer runs on Debian's own Python stack; OpenBLAS replaces the much slower reference
# BLAS. Wallpapers, clip art, the GIMP manual's screenshots and Wesnoth's paintings are its
# pictures; it draws text pages from the fonts and icons from Papirus with rsvg-convert
# (tools/training/pictures.py lists them all). OpenCV's and scikit-image's sample pictures and
# two more wallpaper sets hold the architecture and fur validation pictures, never trained on.
training_packages=(
  python3 python3-numpy python3-pil python3-torch libopenblas0-openmp
  mate-backgrounds lomiri-wallpapers-16.04 plasma-workspace-wallpapers lxqt-themes
  openclipart-png gimp-help-en wesnoth-1.16-data gnome-backgrounds
  fonts-dejavu-core fonts-liberation2 fonts-noto-core papirus-icon-theme librsvg2-bin
  opencv-doc python3-skimage lomiri-wallpapers-20.04 ukui-wallpapers
)

for option in "$@"; do
  case "$option" in
    --test) packages+=("${test_packages[@]}") ;;
    --training) packages+=("${training_packages[@]}") ;;
    *) usage ;;
  esac
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine may still be running its own apt job: wait for it rather than fail.
  apt_cmd=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600)
  "${apt_cmd[@]}" update -qq
  "${apt_cmd[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
