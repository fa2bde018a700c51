#!/usr/bin/env bash
# The main job's programs, on a built x86_64 tree, each through the real Vulkan loader on
# korva-sim (scripts/sim.sh: the driver's manifest, the sanitizer runtime and korva-sim
# preloaded), each after a header saying what it shows and what of it is simulated: vulkaninfo,
# the first submission, the triangle, the compute program, the present program and, where Xvfb
# is installed, Debian's vkcube on a private X server (scripts/vkcube-picture.py). The
# triangle, the presented frames and vkcube's window are also written as PNG files to
# BUILD_DIR/pictures (their paths printed).
#
# Usage: scripts/main-job.sh BUILD_DIR [vulkaninfo arguments...]
# KORVA_SIM_SCENARIO names a scenario file (default: korva-sim's default GPU, one generation-8
# device on the `vexa` kernel driver). With ZORN_VALIDATE=1 every program runs under the Khronos
# validation layer, the loader's layer lines are left out of its output, and the job fails when
# the layer reports an error (or could not be loaded).
set -euo pipefail
build=$(cd "$1" && pwd)
shift
sim=$(dirname "$0")/sim.sh
# The build writes where its programs are (main-job-programs.sh, from tests/CMakeLists.txt).
# shellcheck source=/dev/null
. "$build/main-job-programs.sh"

validate=${ZORN_VALIDATE:-0}
logs=""
if [ "$validate" = 1 ]; then
  export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
  # The loader says which layers it put into each instance; the check below needs that line.
  export VK_LOADER_DEBUG=layer
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
fi

# The loader's layer report: lines "LAYER: ..." or "SEVERITY | LAYER: ...", the blank line that
# closes each of its call-stack pictures, and its warning, through a program's debug messenger,
# that the environment adds the layer (which this job asked for).
without_layer_lines() {
  awk '/^([A-Z]+ \| )?LAYER: / { layer = 1; next }
       layer && /^$/ { layer = 0; next }
       /^WARNING: \[Loader Message\] Code 0 : env var .VK_INSTANCE_LAYERS. defined and adding layers/ { next }
       { layer = 0; print }'
}

pictures=$build/pictures
mkdir -p "$pictures"

errors=0
n=0
header() {  # header TITLE WHAT: the next program's header
  n=$((n + 1))
  echo
  echo "======== $n. $1"
  echo "$2" | fold -s -w 96
  echo "--------"
}
program() {  # program TITLE WHAT COMMAND...: one program of the job, after its header
  local title=$1 what=$2; shift 2
  header "$title" "$what"
  if [ "$validate" != 1 ]; then
    "$sim" --build-dir "$build" "$@"
    return
  fi
  local rc=0
  "$sim" --build-dir "$build" "$@" >"$logs/$n.out" 2>"$logs/$n.err" || rc=$?
  without_layer_lines <"$logs/$n.err" >&2
  cat "$logs/$n.out"
  if [ "$rc" -ne 0 ]; then
    echo "main job: $title exited with $rc"
    errors=$((errors + 1))
  fi
  if ! grep -q 'Insert instance layer "VK_LAYER_KHRONOS_validation"' "$logs/$n.err"; then
    echo "main job: the validation layer was not loaded for $title"
    errors=$((errors + 1))
  fi
  local found
  found=$(cat "$logs/$n.out" "$logs/$n.err" | awk '/Validation Error|\(ERROR \// { n++ } END { print n + 0 }')
  echo "main job: $title: $found validation errors"
  [ "$found" -eq 0 ] || errors=$((errors + 1))
}

program "vulkaninfo" \
  "The Vulkan loader's and the driver's report on the simulated GPU: korva-sim answers the kernel's device queries; the properties, features, formats and limits are the driver's own." \
  "$vulkaninfo" "$@"
program "driver_first_submit" \
  "A device, memory, an empty command buffer submitted with a fence. korva-sim runs the batch on its model of the command streamer and signals the fence." \
  "$first_submit"
program "driver_draw_triangle" \
  "A graphics pipeline of a GLSL vertex and fragment shader drawing one triangle into a render pass, and the draw as korva-sim's command streamer ran it: a line saying what korva-sim did with the draw, the state an earlier batch left in force (without addresses), the packets of this batch that set the state in force (the last of each command before the draw) in batch order at their GPU addresses, then the draw, each with the state it points at. Both shaders are compiled by the driver's back end. korva-sim rasterises the triangle and runs the fragment shader on its emulated execution units; the colour image is read back, printed as a small text picture with a checksum of its texels and written as a PNG file." \
  "$draw_triangle" --pictures "$pictures"
program "driver_compute_buffer" \
  "A compute pipeline of a GLSL kernel dispatched over 64 invocations in four workgroups, each writing its index's square plus a push constant and its workgroup into a storage buffer, and the buffer read back and printed after the fence, checked against the values computed on the host. The kernel is compiled by the driver's back end and korva-sim runs it on its emulated execution units." \
  "$compute_buffer"
program "korva_present_frames" \
  "Six frames on a headless swapchain: acquire, a layout change, a clear to the frame's colour, a triangle drawn over it in the complement of that colour (moving right each frame), a copy of the image into a buffer, a layout change for presenting, submit, present, and the buffer read back: every texel must hold the colour the host works out for it (texel centres on the triangle's edges are not judged). The clear and the copy are rectangle draws of the blit engine's kernels and the triangle a draw of two GLSL shaders, which korva-sim rasterises and runs on its emulated execution units; there is no display, the headless surface only takes the presents. Each frame read back is written as a PNG file." \
  "$present_frames" --triangles --pictures "$pictures"

header "vkcube" \
  "Debian's vkcube, a spinning textured cube, for 300 frames (a few seconds) in a window of a private Xvfb. Xvfb has no DRI3, so scripts/sim.sh presents through the driver's software path (frames copied to the X server). The window is grabbed while vkcube runs and written as a PNG file, and a loose check looks for the cube: vkcube's background and at least two face colours in plausible shares. korva-sim draws every frame."
vkcube_log=$(mktemp)
rc=0
"$(dirname "$0")/vkcube-picture.py" --server x11 --build-dir "$build" --frames 300 \
  --png "$pictures/vkcube.png" --show-output >"$vkcube_log" 2>&1 || rc=$?
if [ "$validate" = 1 ]; then
  without_layer_lines <"$vkcube_log"
  if [ "$rc" != 77 ] && ! grep -q 'Insert instance layer "VK_LAYER_KHRONOS_validation"' "$vkcube_log"; then
    echo "main job: the validation layer was not loaded for vkcube"
    errors=$((errors + 1))
  fi
  found=$(awk '/Validation Error|\(ERROR \// { n++ } END { print n + 0 }' "$vkcube_log")
  echo "main job: vkcube: $found validation errors"
  [ "$found" -eq 0 ] || errors=$((errors + 1))
else
  cat "$vkcube_log"
fi
rm -f "$vkcube_log"
case $rc in
  0) ;;
  77) echo "main job: vkcube skipped (the line above says why)" ;;
  *) echo "main job: vkcube failed"; errors=$((errors + 1)) ;;
esac

if [ "$validate" = 1 ]; then
  echo
  echo "main job under the validation layer: $n programs, $errors failures"
fi
[ "$errors" -eq 0 ]
