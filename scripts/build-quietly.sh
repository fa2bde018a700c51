#!/usr/bin/env bash
# Configures (when the tree has no build folder yet) and builds targets of one preset without
# printing the build's lines: one line says what was built and where the full log is; a failed
# configure or build prints the log's last lines and exits with its status.
#
# Usage: scripts/build-quietly.sh PRESET TARGET...
set -uo pipefail
# shellcheck source=scripts/script-help.sh
. "$(dirname "$0")/script-help.sh"
script_help "$@"
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: scripts/build-quietly.sh PRESET TARGET..." >&2
  exit 2
fi
preset=$1
shift
# Paths inside the tree are hashed relative to it, so that clones and worktrees share the
# compiler cache's entries (as scripts/test.sh builds).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
build=build/$preset
mkdir -p "$build"
log=$build/build.log
t0=$SECONDS
: >"$log"
if [ ! -f "$build/build.ninja" ]; then
  if ! cmake --preset "$preset" >>"$log" 2>&1; then
    echo "build $preset: configure failed (full log: $log); its end:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
fi
cmake --build --preset "$preset" --target "$@" >>"$log" 2>&1
rc=$?
steps=$(grep -c '^\[[1-9][0-9]*/[0-9]*\] ' "$log")
if [ "$rc" -ne 0 ]; then
  echo "build $preset: failed after $steps steps (full log: $log); its end:" >&2
  tail -n 30 "$log" >&2
  exit "$rc"
fi
if [ "$steps" -eq 0 ]; then
  echo "build $preset: $* up to date (log: $log)" >&2
else
  echo "build $preset: $steps steps for $* in $((SECONDS - t0)) s (full log: $log)" >&2
fi
