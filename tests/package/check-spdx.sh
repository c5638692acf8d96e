#!/bin/sh
# SPDX-License-Identifier: MIT
# Every source file of the project says its licence in an SPDX line within
# its first lines. Build folders and hidden folders are not searched.
# Usage: check-spdx.sh SOURCE_DIR
set -u

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 SOURCE_DIR" >&2
    exit 2
fi
source_dir=$1

# The kinds of source file, the one list of them. Formats without comments
# (the Debian changelog and copyright files, pictures) are not among them.
kinds='*.cpp *.h *.cmake CMakeLists.txt *.sh *.awk *.ui *.supp *.in *.1'
head_lines=5
identifier='SPDX-License-Identifier: MIT([^-.+A-Za-z0-9]|$)'

name_tests=""
for kind in $kinds; do
    name_tests="$name_tests${name_tests:+ -o} -name $kind"
done

checked=0
missing=0
list=$(mktemp "${TMPDIR:-/tmp}/spdx.XXXXXX") || exit 1
trap 'rm -f "$list"' EXIT
set -f # the kinds are patterns for find, not for the shell
# shellcheck disable=SC2086
find "$source_dir" -mindepth 1 \( -path "$source_dir/build*" -o -name '.?*' \) -prune \
    -o -type f \( $name_tests \) -print | LC_ALL=C sort >"$list"
set +f

while IFS= read -r file; do
    checked=$((checked + 1))
    if ! head -n "$head_lines" "$file" | grep -Eq "$identifier"; then
        echo "FAIL: no \"SPDX-License-Identifier: MIT\" in the first $head_lines lines of ${file#"$source_dir"/}"
        missing=$((missing + 1))
    fi
done <"$list"

if [ "$checked" -eq 0 ]; then
    echo "FAIL: no source files found under $source_dir"
    exit 1
fi
if [ "$missing" -ne 0 ]; then
    echo "$missing of $checked source files lack their SPDX line"
    exit 1
fi
echo "All $checked source files carry their SPDX line"
