#!/usr/bin/env bash
# Checks the commands the READMEs document, each in the cheap way its kind allows, and fails
# when one fails: a command is an indented line of a README.md that starts with ./scripts/,
# scripts/, tools/, ctest or cmake (a line of commands joined by && is each of them; a trailing
# # comment is left out). Also fails when the top README names a README.md that does not exist.
#
#   ctest ARGS                  ctest ARGS -N lists at least one test
#   cmake --preset P            P is a configure preset
#   cmake --build --preset P    a dry run of the build (ninja -n) succeeds where build/P exists,
#     [--target T...]           else P is a build preset
#   cmake --install build/P     build/P would install the library and its manifest
#   scripts/sim.sh ARGS         runs as written (cheap once the driver is built), but for a
#                               command naming a file of the reader's own (my-...): --help;
#                               vkcube or vkcube-wayland for three frames (--c 3) on a private
#                               Xvfb or headless weston (scripts/display_servers.py; passes,
#                               saying so, where the server is not installed); where the
#                               optimised tree sim.sh builds on first use (x86_64-release) is
#                               not configured, on the x86_64 tree instead (--build-dir), so
#                               that the check builds no third tree
#   tools/bench_report.py ARGS  ARGS --dry-run (the arguments checked, the programs listed)
#   any other script            SCRIPT --help
#
# Run it on a tree whose presets' builds exist (scripts/test.sh runs it after building them).
#
# Usage: scripts/check-readme-commands.sh
# shellcheck source=scripts/script-help.sh
. "$(dirname "$0")/script-help.sh"
script_help "$@"
set -uo pipefail
cd "$(dirname "$0")/.."

failed=0 checked=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# check DOC COMMAND -- CHECK...: runs CHECK for a documented COMMAND, prints the outcome.
check() {
  local doc=$1 cmd=$2; shift 3
  checked=$((checked + 1))
  local run=(timeout 300)
  declare -F "$1" >/dev/null && run=()
  if "${run[@]}" "$@" >"$log" 2>&1; then
    echo "readme commands: ok      $doc: $cmd"
  else
    echo "readme commands: FAILED  $doc: $cmd  (checked as: $*)"
    tail -n 15 "$log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
}

ctest_lists_tests() {  # ctest_lists_tests ARGS...: ctest -N finds at least one test
  ctest "$@" -N >"$log.ctest" 2>&1 || { cat "$log.ctest"; return 1; }
  cat "$log.ctest"
  grep -Eq '^Total Tests: [1-9]' "$log.ctest"
}

has_preset() {  # has_preset configure|build NAME
  local kind=$1 name=$2 option=--list-presets
  [ "$kind" = build ] && option="--build --list-presets"
  # shellcheck disable=SC2086
  cmake $option 2>/dev/null | grep -q "^  \"$name\""
}

build_dry_run() {  # build_dry_run ARGS...: the arguments of a documented cmake --build after it
  local preset="" prev=""
  for a in "$@"; do
    [ "$prev" = --preset ] && preset=$a
    prev=$a
  done
  if [ -n "$preset" ] && [ -f "build/$preset/build.ninja" ]; then
    cmake --build "$@" -- -n
  else
    has_preset build "$preset"
  fi
}

on_private_display() {  # on_private_display x11|wayland COMMAND...: a windowed program's run
  local rc=0
  python3 scripts/display_servers.py "$@" || rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ]
}

installs_driver() {  # installs_driver BUILD_DIR
  grep -q 'icd.d' "$1/cmake_install.cmake" 2>/dev/null ||
    grep -rqs --include=cmake_install.cmake 'icd.d' "$1"
}

check_one() {  # check_one DOC COMMAND
  local doc=$1 cmd=$2
  local -a w
  # The words as the shell would split them (quotes removed), without running anything.
  mapfile -d '' w < <(python3 -c 'import shlex, sys; print(*shlex.split(sys.argv[1]), sep="\0", end="")' "$cmd")
  case ${w[0]} in
    ctest) check "$doc" "$cmd" -- ctest_lists_tests "${w[@]:1}" ;;
    cmake)
      case ${w[1]:-} in
        --preset) check "$doc" "$cmd" -- has_preset configure "${w[2]:-}" ;;
        --build) check "$doc" "$cmd" -- build_dry_run "${w[@]:2}" ;;
        --install) check "$doc" "$cmd" -- installs_driver "${w[2]:-}" ;;
        *) check "$doc" "$cmd" -- false ;;
      esac ;;
    ./scripts/sim.sh|scripts/sim.sh)
      if [ ! -f build/x86_64-release/build.ninja ] && [[ " ${w[*]} " != *" --sanitize "* ]] &&
         [[ " ${w[*]} " != *" --build-dir "* ]]; then
        w=("${w[0]}" --build-dir build/x86_64 "${w[@]:1}")
      fi
      if [[ $cmd == *my-* ]]; then
        check "$doc" "$cmd" -- "${w[0]}" --help
      elif [[ " ${w[*]} " == *" vkcube-wayland "* ]]; then
        check "$doc" "$cmd" -- on_private_display wayland "${w[@]}" --c 3
      elif [[ " ${w[*]} " == *" vkcube "* ]]; then
        check "$doc" "$cmd" -- on_private_display x11 "${w[@]}" --c 3
      else
        check "$doc" "$cmd" -- "${w[@]}"
      fi ;;
    tools/bench_report.py|./tools/bench_report.py)
      check "$doc" "$cmd" -- "${w[@]}" --dry-run ;;
    *) check "$doc" "$cmd" -- "${w[0]}" --help ;;
  esac
}

while IFS= read -r doc; do
  while IFS= read -r line; do
    line=${line%%#*}
    while [ -n "$line" ]; do
      part=${line%%&&*}
      [ "$part" = "$line" ] && line="" || line=${line#*&&}
      part=$(echo "$part" | sed 's/^ *//; s/ *$//')
      [ -n "$part" ] && check_one "$doc" "$part"
    done
  done < <(grep -E '^    (\./scripts/|scripts/|\./tools/|tools/|ctest |cmake )' "$doc")
done < <(git ls-files '*README.md')

# Every README the top README names is there.
for named in $(grep -oE '[A-Za-z0-9_./-]+/README\.md' README.md | sort -u); do
  checked=$((checked + 1))
  if [ ! -f "$named" ]; then
    echo "readme commands: FAILED  README.md names $named, which does not exist"
    failed=$((failed + 1))
  fi
done

echo "readme commands: $checked checked, $failed failed"
[ "$failed" -eq 0 ]
