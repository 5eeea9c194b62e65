#!/usr/bin/env bash
# dulo.exe under a terminal, each run in a tmux session of its own:
# - a name outside ASCII shows as itself, not as one character per byte of
#   its UTF-8 (the C runtime's narrow output to a console does that, whatever
#   the output code page);
# - Ctrl+C: `dulo.exe create` of a big file runs; once its progress shows, the
#   interrupt key goes to the terminal. The command must end with "Canceled."
#   and exit code 2 and leave no file behind (no container, no temporary
#   container).
# Usage: windows_terminal.sh DULO_EXE (WINEPREFIX set and booted by the caller).
set -euo pipefail
dulo=$1
work=$(mktemp -d)
socket="$work/tmux.sock"
tmux_() { tmux -S "$socket" "$@"; }
cleanup() {
  tmux_ kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
screen() { tmux_ capture-pane -p -J -S - 2>/dev/null || true; }
fail() {
  echo "$1"
  echo "-- terminal:"
  screen | grep -v '^$' | tail -n 20
  exit 1
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# run COMMAND: runs it in a fresh session and waits for it to end, leaving
# its exit code in $work/exit-code; the pane stays until the screen is read
# (release). With "--detach" it returns at once instead.
run() {
  local wait=1
  if [ "$1" = --detach ]; then wait=0; shift; fi
  tmux_ kill-server >/dev/null 2>&1 || true
  rm -f "$work/exit-code"
  tmux_ new-session -d -x 160 -y 40 \
    "$1; echo \$? >'$work/exit-code'; tmux -S '$socket' wait-for -S done; tmux -S '$socket' wait-for read"
  if [ $wait -eq 1 ]; then
    timeout 300 tmux -S "$socket" wait-for done || fail "the run did not end"
  fi
}
release() { tmux_ wait-for -S read; }

# A file name outside ASCII in a message: "Grüße-日本.bin", which is not there.
missing="$work/$(printf 'Gr\u00fc\u00dfe-\u65e5\u672c.bin')"
run "wine '$dulo' verify '$(windows_path "$missing")'"
grep -qF "Error: File not found: $(windows_path "$missing")" <<<"$(screen)" ||
  fail "the name outside ASCII did not show as itself"
release
echo "Console text: a name outside ASCII shows as itself"

# A sparse file: big enough that, even on one thread of a fast machine, the
# run is far from its end when the key arrives, at no cost in disk space.
truncate -s 8G "$work/big.bin"
run --detach "wine '$dulo' create -t 1 '$(windows_path "$work/big.bin")'"

# Started means a percentage past 0 on the screen: the run is reading.
started=0
for _ in $(seq 1 1200); do
  if screen | grep -q "Creating recovery data: [1-9]"; then started=1; break; fi
  [ -e "$work/exit-code" ] && break
  sleep 0.1
done
[ $started -eq 1 ] || fail "the create run showed no progress"
tmux_ send-keys C-c
timeout 300 tmux -S "$socket" wait-for done || fail "the interrupted run did not end"
output=$(screen)
release

code=$(cat "$work/exit-code")
[ "$code" = 2 ] || fail "the interrupted create gave exit code $code, not 2"
grep -qx "Canceled\." <<<"$output" || fail "the interrupted create did not say \"Canceled.\""
left=$(cd "$work" && ls | grep -v -x -e big.bin -e exit-code -e tmux.sock || true)
[ -z "$left" ] || fail "the interrupted create left: $left"
echo "Ctrl+C: \"Canceled.\", exit code 2, nothing left behind"
