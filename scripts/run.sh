#!/usr/bin/env bash
# The main job: installs what is missing, builds the driver, korva-sim and the job's programs
# (quietly: one line says what was built, the full log is build/x86_64/build.log), and runs them
# through the real Vulkan loader on a simulated GPU (scripts/main-job.sh says what each shows):
# vulkaninfo, the project's first-submission program (a device, memory, an empty command buffer
# submitted with a fence), the triangle program (a pipeline of two GLSL shaders drawing one
# triangle into a render pass, and the batch korva-sim ran for it, decoded), the compute program
# (a GLSL kernel run on korva-sim's execution units, its buffer printed and checked) and
# korva_present_frames (a headless swapchain whose frames are cleared, drawn over with a triangle,
# copied into a buffer that is checked, and presented), then, where Xvfb is installed, Debian's
# vkcube in a window of a private X server, grabbed and checked. The triangle, the frames and
# vkcube's window are written as PNG files to build/x86_64/pictures (their paths printed).
# Without KORVA_SIM_SCENARIO the GPU is korva-sim's default, one
# generation-8 device on the older kernel driver `vexa`; a scenario file named by
# KORVA_SIM_SCENARIO replaces it. Arguments go to vulkaninfo (for example --summary), but for
# --help, which prints this.
# ZORN_VALIDATE=1 runs every program under the Khronos validation layer.
#
# vulkaninfo is an x86-64 program, so the job uses the x86_64 build (with its sanitizers, whose
# runtime is loaded first).
set -euo pipefail
# shellcheck source=scripts/script-help.sh
. "$(dirname "$0")/script-help.sh"
script_help "$@"
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build-quietly.sh x86_64 vulkan_korva_quarn13 korva_sim driver_first_submit \
  driver_draw_triangle driver_compute_buffer korva_present_frames window_picture
exec ./scripts/main-job.sh build/x86_64 "$@"
