#!/usr/bin/env bash
# The main job's programs, on a built x86_64 tree, each through the real Vulkan loader with the
# driver's manifest and korva-sim preloaded, each after a header saying what it shows and what
# of it is simulated: vulkaninfo, the first submission, the triangle, the compute program and the
# present program.
#
# Usage: scripts/main-job.sh BUILD_DIR [vulkaninfo arguments...]
# KORVA_SIM_SCENARIO names a scenario file (default: one generation-8 GPU on the `vexa` kernel
# driver). With ZORN_VALIDATE=1 every program runs under the Khronos validation layer, and the
# job fails when the layer reports an error (or could not be loaded).
set -euo pipefail
build=$(cd "$1" && pwd)
shift
# The build writes where its programs are (main-job-programs.sh, from tests/CMakeLists.txt).
# shellcheck source=/dev/null
. "$build/main-job-programs.sh"

scenario=${KORVA_SIM_SCENARIO:-}
if [ -z "$scenario" ]; then
  scenario=$build/default.scn
  cat >"$scenario" <<'SCN'
# The default GPU of the main job: a generation-8 Venmoor GT2 on the older kernel driver.
[device]
description = vmr_gt2
kmd = vexa
SCN
fi

export VK_DRIVER_FILES=$build/korva_quarn13_icd.json
export KORVA_SIM_SCENARIO=$scenario
export ASAN_OPTIONS=detect_leaks=0
export LD_PRELOAD="$asan_runtime $korva_sim"

validate=${ZORN_VALIDATE:-0}
logs=""
if [ "$validate" = 1 ]; then
  export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
  # The loader says which layers it put into each instance; the check below needs that line.
  export VK_LOADER_DEBUG=layer
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
fi

errors=0
n=0
program() {  # program TITLE WHAT COMMAND...: one program of the job, after its header
  local title=$1 what=$2; shift 2
  n=$((n + 1))
  echo
  echo "======== $n. $title"
  echo "$what" | fold -s -w 96
  echo "--------"
  if [ "$validate" != 1 ]; then
    "$@"
    return
  fi
  local rc=0
  "$@" >"$logs/$n.out" 2>"$logs/$n.err" || rc=$?
  grep -v '^LAYER: ' "$logs/$n.err" >&2 || true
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
  "A graphics pipeline of a GLSL vertex and fragment shader drawing one triangle into a render pass, and the draw as korva-sim's command streamer ran it: the batch's packets in order with their addresses, and the state they point at. Both shaders are compiled by the driver's back end. korva-sim records draws of every topology but rectangle lists without rasterising them, so the triangle's draw is recorded, not rasterised: no pixel is drawn and the image is not read back." \
  "$draw_triangle"
program "driver_compute_buffer" \
  "A compute pipeline of a GLSL kernel dispatched over 64 invocations in four workgroups, each writing its index's square plus a push constant and its workgroup into a storage buffer, and the buffer read back and printed after the fence, checked against the values computed on the host. The kernel is compiled by the driver's back end and korva-sim runs it on its emulated execution units." \
  "$compute_buffer"
program "korva_present_frames" \
  "Six frames on a headless swapchain: acquire, a layout change, a clear to the frame's colour, a copy of the image into a buffer, a layout change for presenting, submit, present, and the buffer read back: every texel must hold the frame's clear colour. The clear and the copy are rectangle draws of the blit engine's kernels, which korva-sim runs on its emulated execution units; there is no display, the headless surface only takes the presents." \
  "$present_frames"

if [ "$validate" = 1 ]; then
  echo
  echo "main job under the validation layer: $n programs, $errors failures"
  [ "$errors" -eq 0 ]
fi
