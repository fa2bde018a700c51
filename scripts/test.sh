#!/usr/bin/env bash
# Installs what is missing, builds both targets from a clean tree and runs every test in both,
# then builds the tree with clang and runs every fuzz program (ctest label "fuzz") from its
# corpus for a bounded time. Ends with the stage times and the test runner's summary of each run.
set -uo pipefail
cd "$(dirname "$0")/.."

declare -a stage_names stage_secs
stage() {  # stage NAME COMMAND...: run one stage, remember how long it took
  local name=$1; shift
  local t0=$SECONDS
  echo "=== $name"
  "$@"
  local rc=$?
  stage_names+=("$name"); stage_secs+=($((SECONDS - t0)))
  echo "=== $name: $((SECONDS - t0)) s (exit $rc)"
  return $rc
}

stage "install dependencies" ./scripts/install-deps.sh || exit 1
# The tree needs nothing beside it: a copy of it alone in a temporary folder configures.
stage "bare clone" ./scripts/check-bare-clone.sh i386 x86_64 || exit 1

jobs=$(nproc)
fail=0
for preset in i386 x86_64 fuzz; do
  rm -rf "build/$preset"
  stage "configure $preset" cmake --preset "$preset" >/dev/null || exit 1
  stage "build $preset" cmake --build --preset "$preset" -j "$jobs" || exit 1
done
show_artefacts() {  # the word size of what each build made
  local preset
  for preset in i386 x86_64; do
    file -L "build/$preset/src/korva/sim/libkorva_sim.so" | sed "s|^build/||"
  done
}
stage "artefacts" show_artefacts

run_ctest() {  # run_ctest PRESET: ctest with its output kept for the closing summary
  ctest --preset "$1" -j "$jobs" 2>&1 | tee "build/ctest-$1.log"
  return "${PIPESTATUS[0]}"
}
# x86_64-long holds the exhaustive checks (every binary32 input and the like), which the
# everyday x86_64 test preset leaves out so that a change is retested quickly.
for preset in i386 x86_64 x86_64-long; do
  stage "test $preset" run_ctest "$preset" || fail=1
done
# A crash, a sanitizer report or a leak fails its program; libFuzzer names the input it wrote.
stage "fuzz" run_ctest fuzz || fail=1

echo
echo "=== stage times"
for i in "${!stage_names[@]}"; do
  printf '%6d s  %s\n' "${stage_secs[$i]}" "${stage_names[$i]}"
done
for preset in i386 x86_64 x86_64-long fuzz; do
  echo
  echo "=== ctest summary, $preset"
  sed -n '/tests passed, /,$p' "build/ctest-$preset.log"
done
exit $fail
