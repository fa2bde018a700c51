#!/usr/bin/env bash
# Installs what is missing, checks that a copy of the tree configures on its own, builds every
# tree from clean (i386 and x86_64 in full, the clang tree's libFuzzer programs only) and runs
# every test of both builds, the exhaustive checks (label "long") and the threaded suites under
# ThreadSanitizer (a tree of their own) alongside the other suites, then every fuzz program from
# its corpus for a bounded time, and the commands the READMEs document
# (scripts/check-readme-commands.sh). Ends with each stage's time, the
# total against the budget, the compiler cache's use and the test runner's summary of each run.
#
# A stage is one line: `stage NAME COMMAND...` runs in the foreground; `stage_bg NAME
# COMMAND...` runs beside the following stages (its output is printed when it ends) and
# `stage_join` waits for every such stage. A stage that fails marks the run failed; a failed
# install, configure or build stops it.
set -uo pipefail
# shellcheck source=scripts/script-help.sh
. "$(dirname "$0")/script-help.sh"
script_help "$@"
cd "$(dirname "$0")/.."

budget=2400 # seconds, on 8 cores
jobs=$(nproc)
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

# Every tree compiles through ccache (CMakeLists.txt sets the launcher). Paths inside the tree are
# hashed relative to it, so clones in other folders and every worktree share the cache entries.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

stage_names=() stage_secs=() stage_rcs=()
fail=0
t_start=$SECONDS

stage() {  # stage NAME COMMAND...: run one stage in the foreground, remember its time
  local name=$1; shift
  local t0=$SECONDS
  echo "=== $name"
  "$@"
  local rc=$?
  stage_names+=("$name"); stage_secs+=($((SECONDS - t0))); stage_rcs+=("$rc")
  echo "=== $name: $((SECONDS - t0)) s (exit $rc)"
  [ "$rc" -eq 0 ] || fail=1
  return $rc
}

bg_names=() bg_pids=()
stage_bg() {  # stage_bg NAME COMMAND...: run one stage beside the next ones
  local name=$1; shift
  local n=${#bg_names[@]}
  echo "=== $name (started in the background)"
  (
    t0=$SECONDS
    "$@" >"$logs/bg-$n.log" 2>&1
    echo "$? $((SECONDS - t0))" >"$logs/bg-$n.rc"
  ) &
  bg_names+=("$name"); bg_pids+=($!)
}

stage_join() {  # wait for every background stage and print its output
  local i rc secs
  for i in "${!bg_pids[@]}"; do
    wait "${bg_pids[$i]}"
    read -r rc secs <"$logs/bg-$i.rc" || { rc=1; secs=0; }
    echo "=== ${bg_names[$i]} (ran in the background)"
    cat "$logs/bg-$i.log"
    echo "=== ${bg_names[$i]}: $secs s (exit $rc)"
    stage_names+=("${bg_names[$i]} (background)"); stage_secs+=("$secs"); stage_rcs+=("$rc")
    [ "$rc" -eq 0 ] || fail=1
  done
  bg_names=(); bg_pids=()
}

ccache_counts() {  # hits and misses so far, as "HITS MISSES"
  ccache --print-stats 2>/dev/null | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { h += $2 }
    $1 == "cache_miss" { m += $2 }
    END { print h + 0, m + 0 }'
}

build_tree() {  # build_tree PRESET: configure and build one tree from clean (its preset's targets)
  local preset=$1
  rm -rf "build/$preset"
  stage "configure $preset" cmake --preset "$preset" || exit 1
  stage "build $preset" cmake --build --preset "$preset" -j "$jobs" || exit 1
}

run_ctest() {  # run_ctest PRESET [ARGS...]: ctest with its output kept for the closing summary
  local preset=$1; shift
  ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "$logs/ctest-$preset.log"
  return "${PIPESTATUS[0]}"
}

show_artefacts() {  # the word size of what each build made
  local preset
  for preset in i386 x86_64; do
    file -L "build/$preset/src/korva/sim/libkorva_sim.so" | sed "s|^build/||"
  done
}

stage "install dependencies" ./scripts/install-deps.sh || exit 1
# The tree needs nothing beside it: a copy of it alone in a temporary folder configures.
stage "bare clone" ./scripts/check-bare-clone.sh i386 x86_64 || exit 1
# Test folders mirror the source folders, and every include names its header's real path.
stage "layout" ./scripts/check-layout.py || exit 1

read -r hits0 misses0 < <(ccache_counts)
for preset in i386 x86_64 fuzz; do  # the fuzz preset builds the libFuzzer programs only
  build_tree "$preset"
done
read -r hits1 misses1 < <(ccache_counts)
stage "artefacts" show_artefacts

# The threaded suites under ThreadSanitizer: their own tree, which builds the binaries of those
# suites' areas only (the target tsan_tests), beside the other suites.
tsan_tree() {
  rm -rf build/tsan
  cmake --preset tsan && cmake --build --preset tsan -j "$jobs" && run_ctest tsan
}

# x86_64-long holds the exhaustive checks (every binary32 input and the like), a few programs
# that each run for minutes on one core: they run beside the other suites, which the everyday
# test presets leave them out of.
stage_bg "test x86_64-long" run_ctest x86_64-long
stage_bg "build and test tsan" tsan_tree
for preset in i386 x86_64; do
  stage "test $preset" run_ctest "$preset"
done
# A crash, a sanitizer report or a leak fails its program; libFuzzer names the input it wrote.
stage "fuzz" run_ctest fuzz
stage_join
# The commands the READMEs document, each in its cheap form (listings, --help, dry runs), on
# the trees just built.
stage "README commands" ./scripts/check-readme-commands.sh

total=$((SECONDS - t_start))
echo
echo "=== stage times"
for i in "${!stage_names[@]}"; do
  printf '%6d s  %s%s\n' "${stage_secs[$i]}" "${stage_names[$i]}" \
    "$([ "${stage_rcs[$i]}" -eq 0 ] || echo "  FAILED (exit ${stage_rcs[$i]})")"
done
printf '%6d s  total on %d cores (budget %d s on 8 cores)\n' "$total" "$jobs" "$budget"
echo "ccache during the builds: $((hits1 - hits0)) hits, $((misses1 - misses0)) misses"
for preset in i386 x86_64 x86_64-long tsan fuzz; do
  echo
  echo "=== ctest summary, $preset"
  sed -n '/tests passed, /,$p' "$logs/ctest-$preset.log"
done
exit $fail
