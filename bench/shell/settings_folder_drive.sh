#!/bin/bash
# The real program on a virtual screen with a settings folder that a studio has filled, timed as an
# operator sees it: the window's appearance after a start, the resident memory after it, the close.
#   f8: six 12000 x 12000 stock backgrounds in back_img (the reproducer F8-stock-png-bombs.sh).
#   f9: a basic-size table of 100,006 rows (F9-table-100k-rows.sh); two options ticked, three portraits
#       dropped and cut with 全て切り抜き, the window closed, started again: are the options still ticked?
#       With ADJUST_ALL=1 the first photograph is moved and the move given to all before the run, so that
#       every size has a default adjustment of its own.
# Usage: settings_folder_drive.sh <build folder> f8|f9 [work folder]
# Needs Xvfb, xdotool and bc; the reproducers from /work/shared/repro/settings (REPRO to change it) and the
# portraits of dlib's examples. Screenshots go to <build folder>/screenshots/settings-*.png.
set -u
build=$(realpath "$1"); which=$2; work=${3:-$(mktemp -d)}
exe=$build/src/kadrello; tools=$build/tests/window; shots=$build/screenshots
repro=${REPRO:-/work/shared/repro/settings}
faces=/usr/share/doc/libdlib19.1/examples/faces
mkdir -p "$shots" "$work"

display=:$((70 + RANDOM % 100))
Xvfb $display -screen 0 1440x900x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
export DISPLAY=$display
sleep 1

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }
# In the current folder, as from a terminal: the settings go to ./kadrello. Sets pid and wid.
start_program() {
  local t0=$(now)
  "$exe" >> log.txt 2>&1 &
  pid=$!
  wid=
  while [ -z "$wid" ]; do
    wid=$(xdotool search --onlyvisible --pid $pid 2>/dev/null | head -1)
    [ -z "$wid" ] && sleep 0.01
    kill -0 $pid 2>/dev/null || { echo "the program ended before its window"; exit 1; }
  done
  echo "window up after $(since $t0) s"
}
memory() { awk '/VmRSS|VmHWM/ {printf "%s %.0f MB  ", $1, $2/1024}' /proc/$pid/status; echo; }
close_program() {
  local t0=$(now)
  "$tools/close_window" $wid
  wait $pid
  echo "closed after $(since $t0) s (exit status $?)"
}
click() { xdotool mousemove $1 $2 click 1; sleep 0.5; }
processor_ticks() { awk '{print $14 + $15}' /proc/$pid/stat; }
# The end box shows in the window itself and the log says nothing until it is closed: the run has
# ended once its output folder is there and the program has used no processor time for two seconds.
wait_for_run_end() {
  local last=-1 still=0
  for i in $(seq 900); do
    sleep 1
    local ticks=$(processor_ticks)
    if [ "$ticks" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last=$ticks
    ls -d portraits/portraits_* > /dev/null 2>&1 && [ $still -ge 2 ] && return
  done
}
shot() { "$tools/grab_screen" "$shots/settings-$1.png"; }
# Dragged from a stand-in file manager right of the window onto its preview.
drop_folder() {
  "$tools/drag_source" --place 1250,100,120,120 "$1" > drag.txt 2>&1 &
  local source=$!
  for i in $(seq 100); do grep -q ready drag.txt && break; sleep 0.1; done
  xdotool mousemove 1300 150 mousedown 1
  for x in 1250 1150 1000 900 800; do xdotool mousemove $x 400; sleep 0.1; done
  xdotool mouseup 1
  wait $source
}
# Positions in the 1200 x 800 window at the screen's corner.
force_trim_box="34 252"; colour_profile_box="34 271"; cut_all="199 748"; end_box_close="599 565"
vertical_slider="300 339"; apply_to_all="238 457"

cd "$work"
start_program > /dev/null; sleep 1; close_program > /dev/null  # the settings deployed, as on a first start
case $which in
f8)
  bash "$repro/F8-stock-png-bombs.sh" ./kadrello
  echo "== start with six 12000 x 12000 stock backgrounds"
  start_program; sleep 1; echo -n "1 s after the window: "; memory
  shot f8-start
  close_program
  grep "background left out" log.txt || echo "no background left out"
  ;;
f9)
  bash "$repro/F9-table-100k-rows.sh" ./kadrello
  mkdir -p portraits; cp $faces/2008_001322.jpg $faces/2009_004587.jpg $faces/2007_007763.jpg portraits/
  echo "== start with a size table of 100,006 rows"
  start_program; sleep 1; echo -n "1 s after the window: "; memory
  click $force_trim_box; click $colour_profile_box
  drop_folder "$work/portraits"
  sleep 10
  if [ "${ADJUST_ALL:-}" = 1 ]; then  # a move of the first photograph given to every one, for every size
    click $vertical_slider; click $apply_to_all; sleep 2
    echo -n "after 「この写真の位置設定を全ての写真に反映」: "; memory
  fi
  t0=$(now); click $cut_all
  wait_for_run_end
  echo "run ended after $(since $t0) s"; shot f9-run-end; click $end_box_close
  echo -n "before the close: "; memory
  close_program
  echo ".setting: $(stat -c %s kadrello/.setting) bytes"
  echo "== the next start"
  start_program; sleep 1; echo -n "1 s after the window: "; memory
  shot f9-restart
  close_program
  grep -c "partly unusable" log.txt | sed 's/^/log lines naming an unusable options file: /'
  python3 - kadrello/.setting <<'P'
import json, sys
d = json.load(open(sys.argv[1]))
print("kept across the restart:", {k: d[k] for k in ("force_trim_check_state", "color_space_check_state")})
P
  ;;
esac
