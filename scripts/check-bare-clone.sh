#!/usr/bin/env bash
# Proves that the tree configures on its own: copies the checkout's files (tracked, and new ones
# not ignored, as a clone with local changes would have them) into an empty temporary folder
# with no sibling folders, configures the two product presets there, and fails when a configure
# fails or the generated build refers to anything in the original checkout or beside it.
#
# Usage: scripts/check-bare-clone.sh [PRESET...]   (default: the two product presets, i386 and
# x86_64)
set -euo pipefail
# shellcheck source=scripts/script-help.sh
. "$(dirname "$0")/script-help.sh"
script_help "$@"
presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(i386 x86_64)
fi
cd "$(dirname "$0")/.."
src=$PWD

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copy=$tmp/zorn
mkdir "$copy"
# (A tracked file deleted in the checkout is left out, as a commit of the checkout would.)
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi; done |
  xargs -0 cp --parents --no-dereference -t "$copy"
echo "bare clone: $(find "$copy" -type f | wc -l) files in $copy, siblings: $(ls "$tmp" | tr '\n' ' ')"

cd "$copy"
for preset in "${presets[@]}"; do
  echo "--- configure $preset in the copy"
  cmake --preset "$preset"
  # Every path the build files name must be the copy's, the system's or the compilers'.
  if grep -rlF --include=build.ninja --include=CMakeCache.txt -e "$src/" -e "$(dirname "$src")/shared" \
       "build/$preset" >/dev/null; then
    echo "bare clone: build/$preset refers to $src or to folders beside it:"
    grep -rnoF --include=build.ninja --include=CMakeCache.txt -e "$src/" -e "$(dirname "$src")/shared" \
      "build/$preset" | head -5
    exit 1
  fi
done
echo "bare clone: configured ${presets[*]} without anything outside the copy"
