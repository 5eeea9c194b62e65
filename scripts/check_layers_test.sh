#!/usr/bin/env bash
# The test of scripts/check_layers.sh (a CTest test, check_layers_test): the
# check must pass a clean scratch tree with layer tables like this tree's,
# and fail on each include planted in a copy of it that breaks a rule, naming
# the file, the line and the rule.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/check_layers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# put FILE LINE...: writes the lines into FILE under the clean tree.
clean="$scratch/clean"
put() {
  local file="$clean/$1"
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}
put README.md "# scratch" "" \
  "| layer | folder | what it holds |" \
  "|---|---|---|" \
  "| 1 | \`galois/\` | arithmetic |" \
  "| 2 | \`codec/\` | the codec |" \
  "| 3 | \`engine/\` | the engine |" \
  "| 4 | \`platform/posix/\` | POSIX bodies |" \
  "| 4 | \`platform/windows/\` | Windows bodies |" \
  "| 5 | \`commands/\` | the commands |" \
  "| 6 | \`tests/support/\` | fixtures |" \
  "| 7 | \`tests/<subsystem>/\` | test programs |" \
  "| 7 | \`benchmarks/\` | benchmarks |" \
  "" "Text after the table."
put engine/README.md "# engine" "" \
  "| layer | sub-folder | what it holds |" \
  "|---|---|---|" \
  "| 1 | \`engine/io/\` | the base |" \
  "| 2 | \`engine/checksum/\` | checksums |" \
  "| 3 | \`engine/ops/\` | the operations |"
put codec/README.md "# codec" "" \
  "| layer | folder | what it holds |" \
  "|---|---|---|" \
  "| 1 | \`codec/common/\` | shared by both generations |" \
  "| 2 | \`codec/\` | the files at its top |"
put galois/gf256.h "#pragma once" "#include <cstdint>"
put codec/common/tools.h "#pragma once" '#include "galois/gf256.h"'
put codec/flat.h "#pragma once" '#include "codec/common/tools.h"' '#include "galois/gf256.h"'
put codec/solve.cpp '#include "flat.h"' '#include "common/tools.h"'
put engine/io/file.h "#pragma once" "#include <string>"
put engine/checksum/crc32.h "#pragma once" '#include "engine/io/file.h"'
put engine/ops/verify.h "#pragma once" '#include "engine/checksum/crc32.h"' \
  '#include "engine/io/file.h"' '#include "codec/flat.h"'
put engine/ops/verify.cpp '#include "engine/ops/verify.h"' '#include "../io/file.h"'
put platform/posix/file_posix.cpp '#include "engine/io/file.h"' "#include <unistd.h>"
put platform/windows/file_windows.cpp '#include "engine/io/file.h"' '#include "platform/windows/win_path.h"'
put platform/windows/win_path.h "#pragma once"
# commands/version.h is not in the tree: the build makes it from its
# template, and it is placed by the path it is named by from the top.
put commands/version.h.in "#pragma once"
put commands/run.h "#pragma once" '#include "engine/ops/verify.h"' '#include "commands/version.h"'
put tests/support/temp_dir.h "#pragma once" '#include "commands/run.h"' \
  '#include "platform/windows/win_path.h"'
put tests/engine/helper.h "#pragma once"
put tests/engine/verify_test.cpp '#include "helper.h"' '#include "support/temp_dir.h"' \
  '#include "engine/ops/verify.h"' '#include <gtest/gtest.h>'
put benchmarks/verify_bench.cpp '#include "support/temp_dir.h"' '#include "commands/run.h"'

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

out=$("$check" "$clean" 2>&1) || fail "the clean tree: $out"

# Each case: the file to plant a line in (appended as its last line), the
# line, and what the check must say of it after "<file>:<line>: ".
cases=(
  "engine/io/file.h|#include \"commands/run.h\"|engine/ (layer 3 of the table in README.md) may not include commands/ (layer 5)"
  "galois/gf256.h|#include \"codec/flat.h\"|galois/ (layer 1 of the table in README.md) may not include codec/ (layer 2)"
  "engine/io/file.h|#include \"engine/ops/verify.h\"|engine/io/ (layer 1 of the table in engine/README.md) may not include engine/ops/ (layer 3)"
  "engine/checksum/crc32.h|#include \"../ops/verify.h\"|engine/checksum/ (layer 2 of the table in engine/README.md) may not include engine/ops/ (layer 3)"
  "codec/common/tools.h|#include \"codec/flat.h\"|codec/common/ (layer 1 of the table in codec/README.md) may not include codec/ (layer 2)"
  "platform/posix/file_posix.cpp|#include \"platform/windows/win_path.h\"|platform/posix/ and platform/windows/ are side by side on layer 4 of the table in README.md"
  "tests/engine/verify_test.cpp|#include \"benchmarks/verify_bench.cpp\"|tests/engine/ and benchmarks/ are side by side on layer 7"
  "tests/support/temp_dir.h|#include \"engine/helper.h\"|tests/support/ (layer 6 of the table in README.md) may not include tests/engine/ (layer 7)"
  "commands/run.h|#include \"commands/options.h\"|names no file of the tree"
  "tests/support/temp_dir.h|#include \"scripts/tool.h\"|names no file of the tree"
  "engine/io/file.h|#include <engine/ops/verify.h>|engine/io/ (layer 1 of the table in engine/README.md) may not include engine/ops/ (layer 3)"
)
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  n=$((n + 1))
  tree="$scratch/case$n"
  cp -R "$clean" "$tree"
  printf '%s\n' "$line" >>"$tree/$file"
  at=$(wc -l <"$tree/$file")
  if out=$("$check" "$tree" 2>&1); then
    fail "case $n passed: $file:$at: $line"
  elif ! grep -qF "$file:$at: $line: $expected" <<<"$out"; then
    fail "case $n: wanted \"$file:$at: $line: $expected\", got: $out"
  fi
done

# expect_failure TREE WHAT EXPECTED...: the check fails on TREE and says
# each EXPECTED.
expect_failure() {
  local tree=$1 what=$2 expected
  shift 2
  if out=$("$check" "$tree" 2>&1); then
    fail "$what passed"
    return
  fi
  for expected in "$@"; do
    n=$((n + 1))
    grep -qF "$expected" <<<"$out" || fail "$what: wanted \"$expected\", got: $out"
  done
}

# A file in a sub-folder no row names fails, and so does an include of it,
# also where the table has a row for the files at the top of its folder
# (codec/).
tree="$scratch/unplaced"
cp -R "$clean" "$tree"
mkdir -p "$tree/engine/misc" "$tree/codec/solver"
echo '#pragma once' >"$tree/engine/misc/util.h"
echo '#pragma once' >"$tree/codec/solver/solve.h"
echo '#include "engine/misc/util.h"' >>"$tree/engine/ops/verify.cpp"
expect_failure "$tree" "files in no row" \
  "engine/misc/util.h: engine/misc/ is in no row of the layer table in engine/README.md" \
  "engine/ops/verify.cpp:3: #include \"engine/misc/util.h\": engine/misc/ is in no row" \
  "codec/solver/solve.h: codec/solver/ is in no row of the layer table in codec/README.md"

# A new sub-folder of the codec is one row of its table: then it may include
# what lies below it and be included from above, and not the other way.
tree="$scratch/codecrow"
cp -R "$clean" "$tree"
sed -i 's/^| 2 | `codec\/` |/| 2 | `codec\/solver\/` | the solver |\n| 3 | `codec\/` |/' "$tree/codec/README.md"
mkdir -p "$tree/codec/solver"
printf '%s\n' '#pragma once' '#include "codec/common/tools.h"' >"$tree/codec/solver/solve.h"
echo '#include "codec/solver/solve.h"' >>"$tree/codec/solve.cpp"
out=$("$check" "$tree" 2>&1) || fail "a codec sub-folder with its row: $out"
echo '#include "codec/flat.h"' >>"$tree/codec/solver/solve.h"
expect_failure "$tree" "a codec sub-folder that includes the top" \
  "codec/solver/solve.h:3: #include \"codec/flat.h\": codec/solver/ (layer 2 of the table in codec/README.md) may not include codec/ (layer 3)"

# The codec as it is laid out: its public header at the top on the lowest
# layer beside common/, then sub-folders one above the other and two side by
# side. An include across two of them the wrong way fails, and so does one
# between the two side by side; the top's header may be included from any.
tree="$scratch/codecparts"
cp -R "$clean" "$tree"
rm "$tree/codec/solve.cpp"
printf '%s\n' '#pragma once' '#include "galois/gf256.h"' >"$tree/codec/flat.h"
printf '%s\n' "# codec" "" "| layer | folder | what it holds |" "|---|---|---|" \
  "| 1 | \`codec/common/\` | shared |" "| 1 | \`codec/\` | the public header |" \
  "| 2 | \`codec/precode/\` | the precode |" "| 3 | \`codec/elimination/\` | eliminations |" \
  "| 3 | \`codec/peeling/\` | the peeling codec |" "| 4 | \`codec/solve/\` | the solve |" \
  >"$tree/codec/README.md"
mkdir -p "$tree/codec/precode" "$tree/codec/elimination" "$tree/codec/peeling" "$tree/codec/solve"
printf '%s\n' '#pragma once' '#include "codec/common/tools.h"' '#include "codec/flat.h"' \
  >"$tree/codec/precode/precode.h"
printf '%s\n' '#pragma once' '#include "codec/precode/precode.h"' >"$tree/codec/elimination/peel.h"
printf '%s\n' '#pragma once' '#include "codec/precode/precode.h"' >"$tree/codec/peeling/rows.h"
printf '%s\n' '#include "codec/elimination/peel.h"' '#include "codec/flat.h"' \
  >"$tree/codec/solve/solve.cpp"
printf '%s\n' '#include "codec/solve/solve.cpp"' >>"$tree/engine/ops/verify.cpp"
out=$("$check" "$tree" 2>&1) || fail "the codec's parts: $out"
for entry in \
  "codec/precode/precode.h|#include \"codec/elimination/peel.h\"|codec/precode/ (layer 2 of the table in codec/README.md) may not include codec/elimination/ (layer 3)" \
  "codec/elimination/peel.h|#include \"../solve/solve.cpp\"|codec/elimination/ (layer 3 of the table in codec/README.md) may not include codec/solve/ (layer 4)" \
  "codec/peeling/rows.h|#include \"codec/elimination/peel.h\"|codec/peeling/ and codec/elimination/ are side by side on layer 3 of the table in codec/README.md" \
  "codec/flat.h|#include \"codec/common/tools.h\"|codec/ and codec/common/ are side by side on layer 1 of the table in codec/README.md"; do
  IFS='|' read -r file line expected <<<"$entry"
  planted="$scratch/codecparts$n"
  cp -R "$tree" "$planted"
  printf '%s\n' "$line" >>"$planted/$file"
  at=$(wc -l <"$planted/$file")
  expect_failure "$planted" "the codec's parts with $file:$at: $line" "$file:$at: $line: $expected"
done

# A table row that cannot be read, or names a folder twice, is a failure of
# its own.
tree="$scratch/badrows"
cp -R "$clean" "$tree"
printf '%s\n' "| two | \`engine/ops/\` | the operations |" "| 4 | \`engine/io/\` | again |" \
  >>"$tree/engine/README.md"
expect_failure "$tree" "bad table rows" \
  "engine/README.md:8: a row of the layer table needs a layer number" \
  "engine/README.md:9: engine/io/ has a row already"

if [ $failures -ne 0 ]; then
  echo "check_layers_test: $failures failure(s)"
  exit 1
fi
echo "check_layers_test: the clean trees pass and all $n planted faults fail as they should"
