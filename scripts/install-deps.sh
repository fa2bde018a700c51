#!/usr/bin/env bash
# Installs every build and test dependency of both targets (x86-64 and i386) from Debian's
# packages. Idempotent: packages already present are not fetched again.
set -euo pipefail
# shellcheck source=scripts/script-help.sh
. "$(dirname "$0")/script-help.sh"
script_help "$@"

# Libraries the code links against, in both architectures (MPFR and Z3 only in tests: the
# correctly rounded references and the proofs of the 64-bit lowerings; libpng writes the main
# job's pictures).
libs=(
  libdrm-dev zlib1g-dev libzstd-dev libexpat1-dev libxxhash-dev
  libxcb1-dev libxcb-dri3-dev libxcb-present-dev libxcb-xfixes0-dev libxcb-sync-dev
  libxcb-randr0-dev libxcb-shm0-dev libxcb-keysyms1-dev libx11-xcb-dev libxshmfence-dev
  libx11-dev libxrandr-dev libwayland-dev libgtest-dev libgmock-dev libbenchmark-dev libvulkan1
  libpng-dev libmpfr-dev libz3-dev libdeflate-dev
)
# Tools, native architecture only (ffmpeg only reads back the H.264 parameter sets the tests write
# and, with x264, makes and reads the reference streams of the slice-header tests;
# python3-z3 proves the algebraic rules and the integer range rules; Xvfb and x11-apps' xwd are
# the X server and the frame read-back of the X11 presentation tests; weston, headless with its
# pixman renderer, is the compositor of the Wayland presentation tests, and wayland-protocols
# carries the xdg-shell description its clients speak; python3-numpy is the reference of the
# YCbCr-to-RGB conversion test; x11-utils' xdpyinfo and wayland-utils' wayland-info tell
# scripts/sim.sh whether a display server has what the hardware present path needs; xbyak, whose
# headers korva-sim's translator generates its code with, serves both architectures as it is).
tools=(
  g++ g++-multilib cmake ninja-build pkg-config python3 ccache file binutils
  googletest glslang-tools vulkan-tools vulkan-validationlayers spirv-tools librust-blake3-dev
  b3sum xxhash jq zstd libxml2-utils strace khronos-api clang libclang-rt-dev
  ffmpeg x264 python3-z3 xvfb x11-apps weston wayland-protocols python3-numpy x11-utils
  wayland-utils libxbyak-dev
)

wanted=("${tools[@]}")
for p in "${libs[@]}"; do wanted+=("$p:amd64" "$p:i386"); done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
