#!/usr/bin/env bash
# CPU time of the X11 loupe per 16 ms tick under a private Xvfb (goal: under 0.3 ms), with the
# pointer still and with the pointer moving, plus the CPU spent once no loupe is open.
#   bench/loupe_tick.sh [build-dir]     (default build/bench; needs ZELK_BUILD_APP=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
driver=$build/tests/x11/zelk_loupe_driver
target=$build/tests/x11/zelk_x11_target
for f in "$driver" "$target"; do
  [ -x "$f" ] || { echo "loupe_tick: $f is missing; build with ZELK_BUILD_APP=ON" >&2; exit 1; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  # The test windows first, then the server.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -br -noreset 3>"$tmp/display" 2>/dev/null &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$tmp/display")"

"$target" >"$tmp/target.log" &
pids+=($!)
for _ in $(seq 200); do grep -q '^ready' "$tmp/target.log" && break; sleep 0.05; done

server_cpu() { awk '{print $14 + $15}' "/proc/$xvfb/stat"; }  # clock ticks
hz=$(getconf CLK_TCK)
ticks=300
seconds=$(awk -v t=$ticks 'BEGIN {printf "%.3f", t * 0.016}')

for mode in still moving; do
  xdotool mousemove 500 400
  "$driver" 1 >"$tmp/$mode.out" &
  driver_pid=$!
  for _ in $(seq 200); do xdotool search --classname ColorZelkLoupe >/dev/null 2>&1 && break; sleep 0.02; done
  before=$(server_cpu)
  if [ $mode = still ]; then
    sleep "$seconds"
  else
    # One move per tick, back and forth across the stripes.
    args=()
    for i in $(seq $ticks); do args+=(mousemove $((200 + (i % 100) * 6)) $((150 + (i % 50) * 8)) sleep 0.016); done
    xdotool "${args[@]}"
  fi
  after=$(server_cpu)
  xdotool key Escape
  wait "$driver_pid"
  echo "== pointer $mode"
  cat "$tmp/$mode.out"
  awk -v b="$before" -v a="$after" -v hz="$hz" -v s="$seconds" \
    'BEGIN {printf "xvfb_cpu_ms %.0f over %.1f s of loupe\n", (a - b) * 1000 / hz, s}'
done
