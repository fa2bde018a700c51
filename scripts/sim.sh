#!/usr/bin/env bash
# Runs any Vulkan program (vulkaninfo, a test binary, one's own) through the real Vulkan loader
# on korva-sim, the simulated GPU: the loader is pointed at the driver's manifest, and the
# sanitizer runtime (x86_64 build) and korva-sim are preloaded. The build is
# build/x86_64, or build/i386 for a 32-bit program; when it lacks the driver or korva-sim, they
# are built first (one line says so; the full log is in the build folder).
#
# Without --gen or --scenario (and without KORVA_SIM_SCENARIO) the GPU is korva-sim's default,
# one generation-8 device on the `vexa` kernel driver. ZORN_VALIDATE=1 runs the program under
# the Khronos validation layer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'USAGE'
usage: scripts/sim.sh [--gen 7|7.5|8] [--scenario FILE] [--build-dir DIR] [--] PROGRAM [ARGS...]
  --gen G          one simulated GPU of generation G on the vexa kernel driver
                   (7: Mossgate GT2, 7.5: Tarnfell GT2, 8: Venmoor GT2)
  --scenario FILE  the simulated devices and faults of a scenario file
                   (src/korva/sim/README.md describes them)
  --build-dir DIR  the build folder to take the driver and korva-sim from (default
                   build/x86_64, or build/i386 for a 32-bit program)
Without either, korva-sim offers its default GPU (one generation-8 device on vexa), or the
scenario KORVA_SIM_SCENARIO names. ZORN_VALIDATE=1 loads the Khronos validation layer.
USAGE
}

gen="" scenario="" build=""
while [ $# -gt 0 ]; do
  case $1 in
    --gen) [ $# -ge 2 ] || { usage >&2; exit 2; }; gen=$2; shift 2 ;;
    --scenario) [ $# -ge 2 ] || { usage >&2; exit 2; }; scenario=$2; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; build=$(cd "$2" && pwd); shift 2 ;;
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
  # A 32-bit program needs the 32-bit driver and korva-sim.
  preset=x86_64
  if file -L "$program" | grep -q 'ELF 32-bit'; then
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
  scenario=$build/sim-gen$gen.scn
  printf '# One generation-%s GPU on the vexa kernel driver (scripts/sim.sh --gen %s).\n[device]\ndescription = %s\nkmd = vexa\n' \
    "$gen" "$gen" "$description" >"$scenario"
fi
if [ -n "$scenario" ]; then
  export KORVA_SIM_SCENARIO=$scenario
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
