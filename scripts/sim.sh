#!/usr/bin/env bash
# Runs any Vulkan program (vulkaninfo, a test binary, one's own) through the real Vulkan loader
# on korva-sim, the simulated GPU: the loader is pointed at the driver's manifest, and korva-sim
# (after the sanitizer runtime, on the sanitizer build) is preloaded. The build is
# build/x86_64-release (optimised, no sanitizers), build/x86_64 with --sanitize
# (AddressSanitizer and UndefinedBehaviorSanitizer), or build/i386 for a 32-bit program; when it
# lacks the driver or korva-sim, they are built first (one line says so; the full log is in the
# build folder).
#
# Without --gen or --scenario (and without KORVA_SIM_SCENARIO) the GPU is korva-sim's default,
# one generation-8 device on the `vexa` kernel driver. ZORN_VALIDATE=1 runs the program under
# the Khronos validation layer.
#
# Windowed programs: the driver's hardware present path hands the display server its buffers,
# which needs DRI3 of an X server and linux-dmabuf (version 3 or later) of a Wayland compositor.
# When the X server of DISPLAY (xdpyinfo) or the compositor of WAYLAND_DISPLAY (wayland-info)
# lacks it, the run takes the software present path, saying so in one line on stderr, with
# linear swapchain images (ZORN_VK_WSI_DEBUG=sw,linear): the program draws each frame straight
# into the memory the server reads (a shared-memory segment of MIT-SHM or wl_shm, or the image
# the core protocol's PutImage sends), which is then copied once, by the server, rather than
# first copied by the GPU from a tiled image; --no-software-present keeps the hardware path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'USAGE'
usage: scripts/sim.sh [--gen 7|7.5|8] [--scenario FILE] [--sanitize | --build-dir DIR]
                      [--no-software-present] [--] PROGRAM [ARGS...]
  --gen G          one simulated GPU of generation G on the vexa kernel driver
                   (7: Mossgate GT2, 7.5: Tarnfell GT2, 8: Venmoor GT2)
  --scenario FILE  the simulated devices and faults of a scenario file
                   (src/korva/sim/kernel/README.md describes them)
  --sanitize       the build with AddressSanitizer and UndefinedBehaviorSanitizer
                   (build/x86_64), for a 64-bit program
  --build-dir DIR  the build folder to take the driver and korva-sim from (default
                   build/x86_64-release, optimised, or build/i386 for a 32-bit program)
  --no-software-present
                   keep the hardware present path even where the X server has no DRI3 or
                   the Wayland compositor no linux-dmabuf (by default such a run presents
                   through the software path, ZORN_VK_WSI_DEBUG=sw)
Without --gen or --scenario, korva-sim offers its default GPU (one generation-8 device on vexa), or the
scenario KORVA_SIM_SCENARIO names. ZORN_VALIDATE=1 loads the Khronos validation layer.
USAGE
}

gen="" scenario="" build="" sanitize=0 software_present=1
while [ $# -gt 0 ]; do
  case $1 in
    --gen) [ $# -ge 2 ] || { usage >&2; exit 2; }; gen=$2; shift 2 ;;
    --scenario) [ $# -ge 2 ] || { usage >&2; exit 2; }; scenario=$2; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; build=$(cd "$2" && pwd); shift 2 ;;
    --sanitize) sanitize=1; shift ;;
    --no-software-present) software_present=0; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "sim.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  usage >&2
  exit 2
fi
if [ "$sanitize" = 1 ] && [ -n "$build" ]; then
  echo "sim.sh: --sanitize and --build-dir exclude each other (a build folder is of one kind)" >&2
  exit 2
fi
if [ -n "$gen" ] && [ -n "$scenario" ]; then
  echo "sim.sh: --gen and --scenario exclude each other (a scenario names its own devices)" >&2
  exit 2
fi
case $gen in
  "") description="" ;;
  7) description=mgt_gt2 ;;
  7.5) description=tfl_gt2 ;;
  8) description=vmr_gt2 ;;
  *) echo "sim.sh: --gen takes 7, 7.5 or 8, not $gen" >&2; exit 2 ;;
esac
if [ -n "$scenario" ]; then
  [ -r "$scenario" ] || { echo "sim.sh: cannot read the scenario $scenario" >&2; exit 2; }
  scenario=$(cd "$(dirname "$scenario")" && pwd)/$(basename "$scenario")
fi

program=$(command -v "$1" || true)
if [ -z "$program" ]; then
  echo "sim.sh: no program $1" >&2
  exit 127
fi
if [ -z "$build" ]; then
  # A 32-bit program needs the 32-bit driver and korva-sim, which have no sanitizer build.
  preset=x86_64-release
  [ "$sanitize" = 0 ] || preset=x86_64
  if file -L "$program" | grep -q 'ELF 32-bit'; then
    if [ "$sanitize" = 1 ]; then
      echo "sim.sh: $1 is a 32-bit program, and the 32-bit build (i386) has no sanitizers" >&2
      exit 2
    fi
    preset=i386
  fi
  build=$root/build/$preset
  # The build writes where the sanitizer runtime and korva-sim are (main-job-programs.sh, from
  # tests/CMakeLists.txt); it is there once the tree is configured.
  korva_sim=""
  if [ -f "$build/main-job-programs.sh" ]; then
    # shellcheck source=/dev/null
    . "$build/main-job-programs.sh"
  fi
  library=$(sed -n 's/.*"library_path": *"\([^"]*\)".*/\1/p' "$build/korva_quarn13_icd.json" 2>/dev/null ||
            true)
  if [ ! -f "$korva_sim" ] || [ -z "$library" ] || [ ! -f "$library" ]; then
    "$root/scripts/build-quietly.sh" "$preset" vulkan_korva_quarn13 korva_sim
  fi
fi
# shellcheck source=/dev/null
. "$build/main-job-programs.sh"

if [ -n "$description" ]; then
  # Runs of the same generation may start at once: each writes a file of its own and renames it
  # over the shared name, so that a program reading the scenario never sees it half written.
  scenario=$build/sim-gen$gen.scn
  written=$(mktemp "$scenario.XXXXXX")
  printf '# One generation-%s GPU on the vexa kernel driver (scripts/sim.sh --gen %s).\n[device]\ndescription = %s\nkmd = vexa\n' \
    "$gen" "$gen" "$description" >"$written"
  mv -f "$written" "$scenario"
fi
if [ -n "$scenario" ]; then
  export KORVA_SIM_SCENARIO=$scenario
fi

# What the display servers the program may use lack for the hardware present path; nothing when
# they have it (or cannot be reached: the program says so itself).
x_lacks() {
  [ -n "${DISPLAY:-}" ] || return 0
  if ! command -v xdpyinfo >/dev/null; then
    echo "no xdpyinfo (x11-utils) to check the X server on $DISPLAY for DRI3"
    return 0
  fi
  local extensions
  extensions=$(xdpyinfo -queryExtensions 2>/dev/null) || return 0
  grep -Eq '^ +DRI3( |$)' <<<"$extensions" || echo "the X server on $DISPLAY has no DRI3"
}
wayland_lacks() {
  local socket=${WAYLAND_DISPLAY:-wayland-0}
  [ "${socket#/}" != "$socket" ] || socket=${XDG_RUNTIME_DIR:-/nonexistent}/$socket
  [ -S "$socket" ] || return 0
  local info
  info=$(command -v wayland-info || command -v weston-info || true)
  if [ -z "$info" ]; then
    echo "no wayland-info (wayland-utils) to check the compositor on $socket for linux-dmabuf"
    return 0
  fi
  local globals version
  globals=$("$info" 2>/dev/null) || return 0
  version=$(sed -n "s/^interface: 'zwp_linux_dmabuf_v1', *version: *\([0-9]*\).*/\1/p" <<<"$globals")
  [ "${version:-0}" -ge 3 ] || echo "the Wayland compositor on $socket has no linux-dmabuf"
}
if [ "$software_present" = 1 ] && [[ ",${ZORN_VK_WSI_DEBUG:-}," != *,sw,* ]]; then
  lacks=$(x_lacks; wayland_lacks)
  if [ -n "$lacks" ]; then
    # Linear images unless the flags ask for the copy through a buffer.
    flags=sw
    [[ ",${ZORN_VK_WSI_DEBUG:-}," == *,linear,* || ",${ZORN_VK_WSI_DEBUG:-}," == *,buffer,* ]] ||
      flags=sw,linear
    echo "sim.sh: ${lacks//$'\n'/; }: presenting through the software path" \
         "(ZORN_VK_WSI_DEBUG=$flags; --no-software-present keeps the hardware path)" >&2
    export ZORN_VK_WSI_DEBUG=${ZORN_VK_WSI_DEBUG:+$ZORN_VK_WSI_DEBUG,}$flags
  fi
fi

export VK_DRIVER_FILES=$build/korva_quarn13_icd.json
# The loader and the platform's tools keep allocations until exit; leaks are not the driver's.
export ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
preload="$asan_runtime $korva_sim"
export LD_PRELOAD="${preload# }${LD_PRELOAD:+ $LD_PRELOAD}"
if [ "${ZORN_VALIDATE:-0}" = 1 ]; then
  export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
fi
shift
exec "$program" "$@"
