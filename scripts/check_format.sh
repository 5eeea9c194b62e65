#!/usr/bin/env bash
# Checks the layout of the C++ lines a branch changed with clang-format-14 and
# the .clang-format files of the tree. Only changed lines are judged - those
# that differ from the merge base with main, plus what is not yet committed -
# so code that predates the formatter never fails a build. On main itself
# (or a clone without it) the last commit's lines are shown but do not fail:
# they were accepted when they were merged. "git clang-format-14 <base>"
# applies what it asks for.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if ! command -v git-clang-format-14 >/dev/null 2>&1 || ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "format: skipped (needs git and clang-format-14)"
  exit 0
fi
head=$(git rev-parse HEAD)
base=""
binding=1
for ref in main origin/main; do
  if git rev-parse -q --verify "$ref^{commit}" >/dev/null; then
    base=$(git merge-base HEAD "$ref" 2>/dev/null || true)
    [ -n "$base" ] && break
  fi
done
if [ -z "$base" ] || [ "$base" = "$head" ]; then
  binding=0
  base=$(git rev-parse -q --verify "HEAD~^{commit}" || true)
fi
if [ -z "$base" ]; then
  echo "format: skipped (no earlier commit to compare with)"
  exit 0
fi
# git-clang-format takes a moved file for a new one and would judge all its
# lines, so the files moved since the base are judged here on the lines the
# move changed, and git-clang-format on the other changed files.
moved_from=()
moved_to=()
while IFS=$'\t' read -r _ from to; do
  case "$to" in *.cpp | *.h) moved_from+=("$from") moved_to+=("$to") ;; esac
done < <(git diff -M --diff-filter=R --name-status "$base")
others=()
while IFS= read -r file; do
  case " ${moved_to[*]} " in *" $file "*) ;; *) others+=("$file") ;; esac
done < <(git diff -M --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
out=""
if [ ${#others[@]} -gt 0 ]; then
  out=$(git-clang-format-14 --binary clang-format-14 --diff --extensions cpp,h "$base" -- "${others[@]}" 2>&1 || true)
fi
case "$out" in
  "no modified files to format" | "clang-format did not modify any files") out="" ;;
esac
formatted=$(mktemp)
trap 'rm -f "$formatted"' EXIT
for i in "${!moved_to[@]}"; do
  file=${moved_to[$i]}
  lines=$(git diff -M -U0 "$base" -- "${moved_from[$i]}" "$file" |
    sed -n 's/^@@ [^+]*+\([0-9]*\)\(,\([0-9]*\)\)\{0,1\} @@.*/\1 \3/p' |
    awk '{ n = ($2 == "") ? 1 : $2; if (n > 0) printf "--lines=%d:%d ", $1, $1 + n - 1 }')
  [ -n "$lines" ] || continue
  # shellcheck disable=SC2086 # one word per changed range
  clang-format-14 --style=file --assume-filename="$file" $lines <"$file" >"$formatted"
  if ! cmp -s "$file" "$formatted"; then
    out+="${out:+$'\n'}$(diff -u --label "a/$file" --label "b/$file" "$file" "$formatted" || true)"
  fi
done
if [ -z "$out" ]; then
  echo "format: changed lines OK (against ${base:0:12})"
  exit 0
fi
echo "$out"
echo "format: these changed lines differ from .clang-format; to apply: git clang-format-14 ${base:0:12}"
[ "$binding" -eq 1 ] && exit 1
echo "format: not a failure here (no branch against main to judge)"
exit 0
