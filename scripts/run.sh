#!/usr/bin/env bash
# The main job: installs what is missing, builds the driver and korva-sim, and runs vulkaninfo
# through the real Vulkan loader on a simulated GPU, then the project's first-submission program
# (a device, memory, an empty command buffer submitted with a fence), the triangle program (a
# pipeline of stand-in kernels drawing one triangle into a render pass, and the draw korva-sim
# recorded, decoded) and korva_present_frames,
# which creates a headless surface and a swapchain and clears and presents a few frames,
# printing what it presented. Without KORVA_SIM_SCENARIO the GPU is one generation-8 device on the older kernel
# driver `vexa`; a scenario file named by KORVA_SIM_SCENARIO replaces it. Arguments go to
# vulkaninfo (for example --summary).
#
# vulkaninfo is an x86-64 program, so the job uses the x86_64 build (with its sanitizers, whose
# runtime is loaded first).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset x86_64 >/dev/null
cmake --build --preset x86_64 --target vulkan_korva_quarn13 korva_sim driver_first_submit \
  driver_draw_triangle korva_present_frames

build=$PWD/build/x86_64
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
export LD_PRELOAD="$(c++ -print-file-name=libasan.so) $build/src/korva/sim/libkorva_sim.so"
vulkaninfo "$@"
"$build/tests/korva/vulkan_quarn/driver_first_submit"
"$build/tests/korva/vulkan_quarn/driver_draw_triangle"
exec "$build/tests/vulkan/wsi/korva_present_frames"
