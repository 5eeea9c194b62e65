#!/usr/bin/env bash
# Ctrl+C under a terminal: `dulo.exe create` of a big file runs under Wine in
# a tmux session of its own; once its progress shows, the interrupt key goes
# to the terminal. The command must end with "Canceled." and exit code 2 and
# leave no file behind (no container, no temporary container).
# Usage: windows_ctrl_c.sh DULO_EXE (WINEPREFIX set and booted by the caller).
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
screen() { tmux_ capture-pane -p -S - 2>/dev/null || true; }
fail() {
  echo "$1"
  echo "-- terminal:"
  screen | grep -v '^$' | tail -n 20
  exit 1
}

# A sparse file: big enough that, even on one thread of a fast machine, the
# run is far from its end when the key arrives, at no cost in disk space.
truncate -s 8G "$work/big.bin"
name="Z:${work//\//\\}\\big.bin"

# The session keeps its pane until the script has read the screen.
tmux_ new-session -d -x 160 -y 40 \
  "wine '$dulo' create -t 1 '$name'; echo \$? >'$work/exit-code'; tmux -S '$socket' wait-for -S done; tmux -S '$socket' wait-for read"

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
tmux_ wait-for -S read

code=$(cat "$work/exit-code")
[ "$code" = 2 ] || fail "the interrupted create gave exit code $code, not 2"
grep -qx "Canceled\." <<<"$output" || fail "the interrupted create did not say \"Canceled.\""
left=$(cd "$work" && ls | grep -v -x -e big.bin -e exit-code -e tmux.sock || true)
[ -z "$left" ] || fail "the interrupted create left: $left"
echo "Ctrl+C: \"Canceled.\", exit code 2, nothing left behind"
