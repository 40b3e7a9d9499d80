#!/usr/bin/env bash
# The whole stack as a user meets it: the unmodified `nalvo --headless` in one
# network namespace, every outside service (fake_world) on 11.22.33.44:443 in
# another, joined by a veth pair. The fake names resolve only through the app
# namespace's hosts file and the test CA is the only root in its certificate
# store, so nothing here reaches beyond the two namespaces. Chromium runs in
# the app namespace and drives the real pages (whole_stack.test.js).
#
#   e2e_test.sh [--short | --window | --window-tries <way> <count>] <nalvo> <fake_world>
#
# --short: the journey up to quality and subtitles (what scripts/test runs);
# --window: only the program's own window (to run it again and again);
# --window-tries: the window's long episode sent to its end <count> times in
# one <way> of chaining seeks (see chained_seek), or played through to its
# end and sent back to 0:00 (way played-through), or one of the steps
# pause-after-seek, volume-up and garbled-segment, or the garbled step with
# the first episode's last segment (garbled-last) or last two
# (garbled-last-two) garbled (the garbled ways also ask for the play button
# with the interrupted message), one line of figures a try;
# NALVO_E2E_PIN=<cores> pins the program and its web processes to those
# cores, NALVO_E2E_BUSY=<cores> keeps those cores busy all along;
# without it also the next episode, the movie (audio, subtitles, seeking, a
# reload that resumes), the show's second episode, TV mode, an outage of the
# media origin that the show's first episode plays through, a second visit after a restart of the
# binary on the same data folder, and the program's own window under Xvfb
# (search, episode 3, a screenshot of the playing video, the window closed
# and the program started again, the episode resumed from the catalogue, the
# volume, a pause right after a seek, a garbled segment, the last and the
# last two garbled),
# driven through its accessible tree (window_driver.py). Set NALVO_E2E_KEEP=<folder> to keep logs and screenshots.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
form=whole
case ${1:-} in
  --short) form=short; shift ;;
  --window) form=window; shift ;;
  --window-tries) form=tries tries_way=$2 tries_count=$3; shift 3 ;;
esac
nalvo=$1 world=$2
chromium=${NALVO_CHROMIUM:-/usr/bin/chromium}
if [[ $(id -u) != 0 ]] || ! command -v ip >/dev/null || ! command -v curl >/dev/null; then
  echo "skipped: the whole-stack run needs root, ip and curl"
  exit 77
fi
if [[ ! -x $chromium ]] || ! command -v node >/dev/null || [[ ! -d $root/portun/web/node_modules/playwright-core ]]; then
  echo "skipped: the whole-stack run needs chromium, node and the web modules (scripts/setup)"
  exit 77
fi

tag=$$
app=nalvo-e2e-app-$tag
fake=nalvo-e2e-fake-$tag
work=$(mktemp -d)
keep=${NALVO_E2E_KEEP:-}
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  ip netns del "$app" 2>/dev/null
  ip netns del "$fake" 2>/dev/null
  rm -rf "/etc/netns/$app"
  if [[ -n $keep ]]; then mkdir -p "$keep" && cp -r "$work"/. "$keep"/ && echo "kept in $keep"; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
wait_for() { # pattern, file
  for _ in $(seq 600); do grep -q "$1" "$2" && return 0; sleep 0.1; done
  return 1
}

if ! ip netns add "$app" 2>/dev/null || ! ip netns add "$fake" 2>/dev/null; then
  echo "skipped: network namespaces cannot be created here"
  exit 77
fi
ip link add "nea$tag" type veth peer name "nef$tag" || exit 1
ip link set "nea$tag" netns "$app" && ip link set "nef$tag" netns "$fake" || exit 1
ip -n "$app" addr add 11.22.33.1/24 dev "nea$tag"
ip -n "$fake" addr add 11.22.33.44/24 dev "nef$tag"
for ns in "$app" "$fake"; do ip -n "$ns" link set lo up; done
ip -n "$app" link set "nea$tag" up
ip -n "$fake" link set "nef$tag" up

names=(graphql.fake-anilist.net api.fake-jikan.net kitsu.fake-kitsu.net
       www.fake-megaplay.net cdn.fake-hls.net api.fake-catalogue.net mirror.fake-catalogue.net
       api.fake-titles.net image.fake-tmdb.net)
# The whole form stages an outage: while this file exists the fake media
# origin answers 503 (the browser test makes and removes it from the app's
# namespace, on the same file system).
outage=$work/origin-outage
# The window form garbles segments: while this file exists the origin serves
# each path it lists with its bytes from 1,000 on overwritten.
garbled=$work/origin-garbled
world_options=()
if [[ $form == whole ]]; then world_options+=(--outage "$outage"); fi
if [[ $form != short ]]; then world_options+=(--garbled "$garbled"); fi
# The series' third episode is a long recording: the window closes well into it.
if [[ $form != short ]]; then world_options+=(--long-episode 3); fi
ip netns exec "$fake" "$world" 11.22.33.44 443 "$work/ca.pem" "${world_options[@]}" >"$work/world.log" 2>"$work/world.err" &
pids+=($!)
wait_for '^ready$' "$work/world.log"
check "the fake world is up" grep -q '^ready$' "$work/world.log"

mkdir -p "/etc/netns/$app/ssl/certs"
cp "$work/ca.pem" "/etc/netns/$app/ssl/certs/ca-certificates.crt"
printf '127.0.0.1 localhost\n11.22.33.44 %s\n' "${names[*]}" >"/etc/netns/$app/hosts"

start_app() { # log name, [extra arguments]; the binary's port in $port
  local log=$1; shift
  # The window is driven through its accessible tree: nothing may switch that off.
  ip netns exec "$app" env -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u http_proxy -u https_proxy -u all_proxy \
    -u NO_AT_BRIDGE -u GTK_A11Y \
    LOCALAPPDATA="$work/${data_folder:-appdata}" NO_COLOR=1 \
    NALVO_ENDPOINT_ANILIST_GRAPHQL=https://graphql.fake-anilist.net/ \
    NALVO_ENDPOINT_JIKAN_API=https://api.fake-jikan.net/v4/ \
    NALVO_ENDPOINT_KITSU_API=https://kitsu.fake-kitsu.net/api/edge/ \
    NALVO_ENDPOINT_MEGAPLAY_SITE=https://www.fake-megaplay.net \
    NALVO_ENDPOINT_CATALOGUE_API=https://api.fake-catalogue.net \
    NALVO_ENDPOINT_CATALOGUE_API_MIRROR=https://mirror.fake-catalogue.net \
    NALVO_ENDPOINT_CATALOGUE_SITE=https://www.fake-catalogue.net \
    NALVO_ENDPOINT_TMDB_IMAGES=https://image.fake-tmdb.net/ \
    NALVO_ENDPOINT_TITLES_API=https://api.fake-titles.net \
    "$nalvo" "$@" >"$work/$log.out" 2>"$work/$log.err" &
  app_pid=$!
  pids+=("$app_pid")
  wait_for "serving Nalvo at" "$work/$log.out"
  port=$(sed -nE 's|.*serving Nalvo at http://127\.0\.0\.1:([0-9]+)/.*|\1|p' "$work/$log.out")
  # Headless, the line names the address that hands a browser (or curl) this
  # launch's secret; the window receives it directly.
  address=$(sed -nE 's|.*serving Nalvo at (http://127\.0\.0\.1:[0-9]+/[^ ]*).*|\1|p' "$work/$log.out")
  jar=$work/$log.jar
  [[ $address == */open\?secret=* ]] && ip netns exec "$app" curl -s -o /dev/null -c "$jar" "$address"
}
stop_app() { # log name; the engine's figures are kept beside its log
  ip netns exec "$app" curl -s -b "$jar" -o "$work/$1.metrics.json" "http://127.0.0.1:$port/stream/metrics"
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
}

start_app first --headless
check "the binary serves" test -n "$port"
fetch() { ip netns exec "$app" curl -s -b "$jar" -o "$work/body" -w '%{http_code}' "http://127.0.0.1:$port$1"; }
check "the anime stream's master comes through the engine" \
  test "$(fetch '/stream/anikoto?anilist_id=4242&mal_id=4343&episode=1&language=sub&session=e2e')" = 200
check "the master offers both qualities" test "$(grep -c '^#EXT-X-STREAM-INF' "$work/body")" = 2
check "the movie's master comes through the engine" \
  test "$(fetch '/stream/watch/playlist?media_type=movie&tmdb_id=7101&episode=1&language=en&session=e2e')" = 200
check "the movie's master offers both qualities" test "$(grep -c '^#EXT-X-STREAM-INF' "$work/body")" = 2

# The same series in the program's own window under Xvfb, driven as a screen
# reader user would drive it: the driver finds the search field, the series'
# card and episode 3 in the accessible tree the window publishes over AT-SPI,
# by role and name, and acts on them. The fakes' log shows what the window's
# page asked for; screenshots show what it drew.
in_app() { ip netns exec "$app" env DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" "$@"; }
requests() { grep -c "^$1\$" "$work/world.log"; }
wait_until() { # description, command...: polls for up to a minute
  local what=$1; shift
  for _ in $(seq 300); do "$@" && { echo "ok: $what"; return 0; }; sleep 0.2; done
  echo "FAIL: $what"; failures=$((failures + 1)); return 1
}
more_than() { test "$(requests "$1")" -gt "$2"; }
window_driver() { # step, arguments...; the accessible tree it saw is kept if the step fails
  in_app /usr/bin/python3 "$here/window_driver.py" --tree "$work/window/tree-$1.txt" "$@" 2>>"$work/window/driver.err"
}
# A video frame of the test pattern has tens of thousands of colours; the
# dark pages a few hundred.
shows_video() { # window, [screenshot name]
  local shot=$work/window/${2:-playing}.png
  in_app import -window "$1" "$shot" 2>/dev/null || return 1
  colours=$(identify -format %k "$shot")
  test "$colours" -gt 5000
}
# The test pattern stamps each frame with its time in its top left corner.
# Its minute, read from a screenshot against the same stamp of the frame the
# origin serves for that time, tells which minute the window shows:
# that of the frame it was sent to, or that of the one it stood on before.
# The window's screenshot before the keys gives how far a stamp of another
# minute reads from the one sought; the screenshot after must read less than
# half that far from it.
shows_frame_of() { # seconds into the long episode, screenshot, screenshot before the keys
  local reference=$work/window/frame-$1.png segment=$work/window/frame-$1.ts shown
  printf -v shown '%d:%02d' $(($1 / 60)) $(($1 % 60))
  if [[ ! -s $reference ]]; then
    # Two-second segments: the frame at a multiple of 2 s opens its segment.
    ip netns exec "$app" curl -s -o "$segment" "https://cdn.fake-hls.net/lanterns/ep3/stream_0/seg$(($1 / 2)).ts" &&
      ffmpeg -hide_banner -loglevel error -nostdin -y -i "$segment" -frames:v 1 "$reference" || {
        echo "no frame at $1 s from the origin"; return 1; }
  fi
  local wanted sought before
  wanted=$(stamp_minute "$reference") && sought=$(stamp_minute "$2") && before=$(stamp_minute "$3") || {
    echo "a screenshot could not be read"; return 1; }
  local after_far before_far
  after_far=$(stamp_distance "$sought" "$wanted") before_far=$(stamp_distance "$before" "$wanted")
  echo "its time stamp reads $after_far from the $shown frame's, the one before the keys $before_far"
  awk -v a="$after_far" -v b="$before_far" 'BEGIN { exit !(a * 2 < b) }'
}
# The picture of a 16:9 frame drawn as large as the window allows, centred,
# brought to the frame's 640 x 360, cut to the minute's digit of its stamp
# (the episode is three minutes long: the digit is the minute); printed as the
# path of that image.
stamp_minute() { # image
  local w h pw ph out=${1%.png}-minute.png
  read -r w h < <(identify -format '%w %h\n' "$1") || return 1
  if ((w * 9 > h * 16)); then ph=$h pw=$((h * 16 / 9)); else pw=$w ph=$((w * 9 / 16)); fi
  convert "$1" -crop "${pw}x${ph}+$(((w - pw) / 2))+$(((h - ph) / 2))" +repage -resize '640x360!' \
    -crop 10x15+36+2 +repage "$out" || return 1
  echo "$out"
}
# The root mean square difference of two images, from 0 (the same) to 1.
stamp_distance() { # image, image
  compare -metric RMSE "$1" "$2" null: 2>&1 | sed -nE 's/.*\((.*)\)$/\1/p'
}
visible_window() { # sets window to the program's visible window
  window=$(in_app xdotool search --onlyvisible --class nalvo 2>/dev/null | head -n1)
  test -n "$window"
}
ended() { # pid: gone, or ended and not yet reaped
  ! kill -0 "$1" 2>/dev/null || [[ $(ps -o stat= -p "$1") == Z* ]]
}
window_visit() {
  local window colours=0 series='Lanterns of Evenfall' number=2
  # The tries start from the long episode.
  [[ $form == tries ]] && number=3
  local search='kitsu.fake-kitsu.net /api/edge/anime?filter\[text\]=lanterns&page\[limit\]=20&include=mappings'
  local episode="www.fake-megaplay.net /stream/ani/4242/$number/sub"
  local segment="cdn.fake-hls.net /lanterns/ep$number/stream_0/seg1.ts"
  local home='api.fake-catalogue.net /api/home' homes searches episodes segments
  homes=$(requests "$home") searches=$(requests "$search") episodes=$(requests "$episode") segments=$(requests "$segment")
  source "$(dirname "${BASH_SOURCE[0]}")/xvfb_display.sh"
  start_xvfb 1440x900x24 "$work/xvfb.log" ip netns exec "$app"
  check "the window's display is up" test -n "${xvfb_pid:-}"
  [[ -n ${xvfb_pid:-} ]] || return
  pids+=("$xvfb_pid")
  display=$xvfb_display
  # One D-Bus session for the window and its driver: the window's toolkit has
  # the accessibility bus started in it and publishes its tree there.
  # Started directly, not through in_app, so that its process is the one
  # cleanup ends: the accessibility bus it started ends with it.
  # A runtime folder of its own: the accessibility bus puts its socket there,
  # or in one folder per user without it, where another run's bus would be.
  mkdir -m 700 "$work/runtime"
  ip netns exec "$app" env DISPLAY="$display" XDG_RUNTIME_DIR="$work/runtime" \
    dbus-daemon --session --nofork --print-address=3 \
    3>"$work/bus.address" >"$work/bus.log" 2>&1 &
  pids+=($!)
  wait_for '^unix:' "$work/bus.address"
  bus=$(head -n1 "$work/bus.address")
  check "the window's D-Bus session is up" test -n "$bus"
  # A data folder of its own: nothing the headless visits stored is there.
  DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus data_folder=window-data start_app window
  check "the window's binary serves" test -n "$port"
  wait_until "the window shows" visible_window
  [[ -n $window ]] || return
  # Without a window manager the window is active only when made so.
  in_app xdotool windowfocus --sync "$window"
  wait_until "the window's page asked for its catalogue" more_than "$home" "$homes"
  check "the window's search field reads the series' name" window_driver search lanterns
  wait_until "the window's page searched the series" more_than "$search" "$searches"
  check "the window opened the series' card and its picker lists episode 1" window_driver open "$series"
  in_app import -window "$window" "$work/window/picker.png"
  check "the window chose episode $number in the picker" window_driver episode "$series" "$number"
  wait_until "the window asked for episode $number" more_than "$episode" "$episodes"
  wait_until "the window fetched its segments" more_than "$segment" "$segments"
  wait_until "the window shows the video" shows_video "$window" || return
  echo "the window's last screenshot has $colours colours"
  if [[ $form == tries ]]; then window_tries "$series"; else window_resumes "$series"; fi
}
# The window closes and its program ends on its own, with exit code 0.
window_close() { # step name
  local status
  check "$1: the window closes on request" window_driver close "$window"
  wait_until "$1: the window's program ends after its window closed" ended "$app_pid"
  wait "$app_pid"; status=$?
  check "$1: the window's program ended with exit code 0" test "$status" = 0
}
# The program started again on the same data folder, and the episode resumed
# from the catalogue's continue-watching card.
window_resume() { # step name, series
  DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus data_folder=window-data start_app "window-$1"
  check "$1: the window's binary serves again on the same data folder" test -n "$port"
  window=
  wait_until "$1: the window shows again" visible_window || return 1
  in_app xdotool windowfocus --sync "$window"
  window_check "$1: the catalogue offers to continue the series" resume "$2"
}
# A driver step whose line of figures is kept (NALVO_E2E_FIGURES names a file
# that collects them over runs); a failure is told by what the driver said.
window_check() { # description, driver step and arguments...
  local what=$1 out started=$SECONDS; shift
  if out=$(window_driver "$@"); then
    echo "ok: $what ${out:+($out)}"
  else
    out="failed after $((SECONDS - started)) s: $(tail -n1 "$work/window/driver.err")"
    echo "FAIL: $what: $out"; failures=$((failures + 1))
  fi
  echo "$what: $out" >>"$work/window/figures.txt"
  [[ -n ${NALVO_E2E_FIGURES:-} ]] && echo "$what: $out" >>"$NALVO_E2E_FIGURES"
  [[ $out != failed* ]]
}
# Resumes from every edge of an episode, one restart each, on one data folder:
# each visit resumes where the one before left its episode, and leaves it
# where the next resumes. The time display is read through the accessible
# tree all along: a page whose process stopped answering reads nothing.
window_resumes() { # series
  local series=$1
  # The six-second second episode sent to 0:04 (7 sends it to 70 %); the
  # page saves where it stands as the window closes.
  check "the six-second episode goes to 0:04" window_driver keys 7
  window_close "six seconds at 0:04"
  # Resumed at 4 s, it ends and offers the next episode. Once ended it stays
  # where it is sent: 2 sends it to 1.2 s, 1 to 0.6 s (inside its first
  # two-second segment).
  window_resume "six-second episode resumed at 4 s" "$series" || return
  window_check "six-second episode resumed at 4 s: ends with the up-next card" ends
  check "the six-second episode stays ended" window_driver cancel-next
  # Ended, it waits where a seek sends it, paused.
  window_check "ended: 0 sends it to 0:00, paused" stays 0 0
  check "the episode goes to 1.2 s" window_driver keys 2
  sleep 1
  window_close "about 1 s"
  window_resume "about 1 s" "$series" || return
  window_check "about 1 s: the picture advances" advances
  window_check "about 1 s: ends with the up-next card" ends
  check "the six-second episode stays ended" window_driver cancel-next
  check "the ended episode goes to 0.6 s" window_driver keys 1
  sleep 1
  window_close "inside the first segment"
  window_resume "inside the first segment" "$series" || return
  window_check "inside the first segment: the picture advances" advances
  # Then the next episode, the three-minute one, from its start; 0.5 s after
  # its first frame the seek bar sends it to the middle.
  window_check "inside the first segment: ends with the up-next card" ends
  check "the up-next card's play now opens episode 3" window_driver play-now
  wait_until "episode 3 shows its first frame" shows_video "$window" episode-3
  sleep 0.5
  check "a click on the seek bar at its middle" window_driver seek-bar 0.5
  window_check "seek bar 0.5 s after the first frame: plays on" advances
  window_close "the middle"
  window_resume "the middle" "$series" || return
  window_check "the middle: the picture advances" advances
  # Nothing has changed the volume on this data folder: it is at 100 %.
  window_check "the middle: one Up arrow from 100 % leaves the volume at 100 % or more" volume-up
  # At 0.9 of its duration (2:42 of 3:00).
  check "episode 3 at 0.9 of its duration" window_driver keys 9
  window_close "0.9 x the duration"
  window_resume "0.9 x the duration" "$series" || return
  window_check "0.9 x the duration: the picture advances" advances
  # To its end from near it, in each way a viewer sends it there: right after
  # the resume from the card (where WebKitGTK's pipeline, sought past its last
  # frame, rewound it to the start), then after a digit key. Each gets there
  # within 5 s of the keys and never reads below where it started.
  window_check "right after a resume: Right five times ends it" to-end Right Right Right Right Right
  window_check "once ended: Right again leaves it at its end" to-end Right
  # Seeks chained to the end, each asked for while the one before is under
  # way (where WebKitGTK's element, paused then, played on into its end), on
  # two cores of a busy machine: the program on two cores, a busy loop on
  # every core.
  local cores way
  mapfile -t cores < <(cores_of "$(taskset -c -p $$ | sed 's/.*: //')")
  pin_app "${cores[0]},${cores[1]:-${cores[0]}}"
  busy_start "$(IFS=,; echo "${cores[*]}")"
  for way in digit-l-l digit-l-l digit-l-l digit-at-once l-l right-held l-seek-bar; do
    window_driver keys k
    chained_seek "$way" "on a busy machine: $way ends it"
  done
  busy_stop
  check "the ended episode plays again (k) and goes to 2:42 (9)" window_driver keys k 9
  window_check "after a digit key: plays on" advances
  # Played through to its end, where WebKitGTK's element sought back plays
  # on by itself, it waits where 0 sends it, paused. 2:42 plays to the end in
  # 18 s: within 28 s, no seek gone astray far back passes by playing through.
  check "played through to its end" window_driver position --within 28 180
  window_check "played through to its end: 0 sends it to 0:00, paused" stays 0 0
  check "it plays again (k) and goes to 2:42 (9)" window_driver keys k 9
  window_check "after a digit key: plays on" advances
  window_check "after a digit key: the seek bar's far right ends it" to-end seek-bar-end
  # Saved as completed, the card no longer offers it at 3:00; chosen again,
  # it starts over from 0:00 (its record holds the duration).
  window_close "exactly the duration"
  DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus data_folder=window-data start_app "window-exactly the duration"
  wait_until "exactly the duration: the window shows again" visible_window || return
  window_check "an episode watched to its end: the catalogue no longer offers it at 3:00" no-resume-at "$series" "3:00"
  check "exactly the duration: the search field reads the series' name" window_driver search lanterns
  check "exactly the duration: the series' card opens" window_driver open "$series"
  check "exactly the duration: episode 3 chosen again" window_driver episode "$series" 3
  window_check "exactly the duration: starts from 0:00 and the picture advances" advances --from-start
  in_app import -window "$window" "$work/window/playing-again.png"
  # On two cores of a busy machine, in a run of the program of its own on a
  # data folder of its own, so that what it leaves behind reaches no other
  # step: the long episode from its start (nothing of it buffered) paused
  # right after a seek; then, each in another such run, the series' first
  # episode with its second segment, its last and its last two garbled.
  local app_cores=${cores[0]},${cores[1]:-${cores[0]}}
  busy_start "$(IFS=,; echo "${cores[*]}")"
  if window_fresh "a pause after a seek" window-pause "$series" 3; then
    pause_after_seek "on a busy machine: 5 then k 0.1 s later lands paused at 1:30"
  else
    window_failed "on a busy machine: 5 then k 0.1 s later lands paused at 1:30" "failed before the episode played"
  fi
  window_garbled "on a busy machine: a garbled segment" window-garbled "$series" 1 --said-paused
  window_garbled "on a busy machine: the last segment garbled" window-garbled-last "$series" 2 --said-paused
  window_garbled "on a busy machine: the last two segments garbled" window-garbled-last-two "$series" "1 2" \
    --said-paused
  busy_stop
}

# The window closed, the program started again on a data folder of its own
# (nothing stored: the volume at 100 %, no episode to resume) and an episode
# of the series chosen from a search.
window_fresh() { # description, data folder, series, episode number
  local failed=$failures
  window_close "$1"
  DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus data_folder=$2 start_app "$2"
  check "$1: the window's binary serves on a data folder of its own" test -n "$port"
  window=
  wait_until "$1: the window shows again" visible_window || return 1
  in_app xdotool windowfocus --sync "$window"
  check "$1: the search field reads the series' name" window_driver search lanterns
  ((failures == failed)) && check "$1: the series' card opens" window_driver open "$3"
  ((failures == failed)) && check "$1: episode $4 chosen" window_driver episode "$3" "$4"
  ((failures == failed)) || return 1
  # A program that runs on some cores only (app_cores) does so again; a
  # process that ended meanwhile needs no pinning.
  if [[ -n ${app_cores:-} ]]; then pin_app "$app_cores"; fi
  return 0
}
# A provider's corrupt segments: the series' first episode (which no other
# window step plays; six seconds, segments 0 to 2 of two seconds each) with
# the segments numbered garbled in both qualities (no switch of quality goes
# round them), in a run of its own. It must play on past them (to its end,
# where they are its last), or say that the playback was interrupted (with
# --said-paused, with the controls showing it paused) and, asked to try
# again, go on from where it stood.
window_garbled() { # description, data folder, series, segment numbers ("1 2"), past-damage options...
  local what=$1 folder=$2 series=$3 segments=$4 number
  shift 4
  for number in $segments; do printf 'lanterns/ep1/stream_%s/seg%s.ts\n' 0 "$number" 1 "$number"; done >"$garbled"
  # Two seconds a segment: the damage ends where the last of them ends.
  local damage_end=$(((${segments##* } + 1) * 2))
  if window_fresh "$what" "$folder" "$series" 1; then
    window_check "$what: the episode goes past it or says it was interrupted" past-damage "$@" "$damage_end"
  else
    window_failed "$what" "failed before the episode played"
  fi
  rm -f "$garbled"
}
# The segments of the series' first episode each garbled way of the tries
# garbles: its second, its last, its last two.
garbled_segments() { # way
  case $1 in
    garbled-segment) echo 1 ;;
    garbled-last) echo 2 ;;
    garbled-last-two) echo 1 2 ;;
  esac
}

# The long episode, playing away from 1:30 (where nothing is buffered yet),
# sent there (5) and paused (k) 0.1 s later: it must land paused at 1:30,
# with the play button, no spinner and the 1:30 frame.
pause_after_seek() { # description
  local before=$work/window/before-pause-after-seek.png after=$work/window/pause-after-seek.png
  if ! window_driver advances >/dev/null; then
    window_failed "$1" "the episode did not play before the keys"
    return 1
  fi
  in_app import -window "$window" "$before"
  window_check "$1" stays --settled 90 5 k
  local landed=$?
  in_app import -window "$window" "$after"
  local figures
  if figures=$(shows_frame_of 90 "$after" "$before"); then
    echo "ok: $1: the picture is the 1:30 frame ($figures)"
  else
    window_failed "$1: the picture" "not the 1:30 frame ($figures)"
    landed=1
  fi
  return "$landed"
}

# The cores of a list such as "0,2-3", one a line.
cores_of() { # list
  local part
  for part in ${1//,/ }; do seq "${part%-*}" "${part#*-}"; done
}
# The program and every process it started (the web view's) on those cores.
pin_app() { # core list
  local all=("$app_pid") i pid
  for ((i = 0; i < ${#all[@]}; i++)); do all+=($(ps -o pid= --ppid "${all[i]}")); done
  for pid in "${all[@]}"; do taskset -a -p -c "$1" "$pid" >/dev/null; done
}
busy=()
# A busy loop on each core listed, until busy_stop.
busy_start() { # core list
  local core
  for core in $(cores_of "$1"); do
    taskset -c "$core" bash -c 'while :; do :; done' &
    busy+=($!) pids+=($!)
  done
}
busy_stop() {
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  busy=()
}
# Sends the long episode, playing, to its end from near it in one way of
# chaining seeks: each seek asked for while the one before is under way.
#   digit-l-l: 9 (2:42), then l twice two seconds later
#   digit-at-once: 8 (2:24), then two seconds later 9 and l twice, 0.1 s
#     apart (each while the seek before is still under way on a busy machine)
#   l-l, right-held: from 2:40 (9 then j, and 2:40 within 20 s), l twice, or
#     Right held down for a second (the display's key repeat)
#   l-seek-bar: 9, then two seconds later l and the seek bar's far right
chained_seek() { # way, description
  local keys=
  case $1 in
    digit-l-l) window_driver keys 9 && window_driver advances >/dev/null && keys=(l l) ;;
    digit-at-once) window_driver keys 8 && window_driver advances >/dev/null && keys=(9 l l) ;;
    l-l) window_driver keys 9 j && window_driver position --within 20 160 && keys=(l l) ;;
    right-held) window_driver keys 9 j && window_driver position --within 20 160 && keys=(Right@1) ;;
    l-seek-bar) window_driver keys 9 && window_driver advances >/dev/null && keys=(l seek-bar-end) ;;
    *) echo "no way of chaining seeks named $1"; return 1 ;;
  esac && window_check "$2" to-end "${keys[@]}" && return
  [[ -n $keys ]] && return 1
  window_failed "$2" "failed before the keys"
}
# A try that failed before its step, kept with the figures as window_check keeps them.
window_failed() { # description, what went wrong
  echo "FAIL: $1: $2"; failures=$((failures + 1))
  echo "$1: $2" >>"$work/window/figures.txt"
  [[ -n ${NALVO_E2E_FIGURES:-} ]] && echo "$1: $2" >>"$NALVO_E2E_FIGURES"
  return 1
}
# The long episode from 2:42 (9; k where it waits paused) played through to
# its end, then 0: it must wait at 0:00, paused.
played_through() { # description
  window_driver keys 9
  window_driver advances --within 5 >/dev/null || window_driver keys k
  if window_driver position --within 28 180; then
    window_check "$1" stays 0 0
  else
    window_failed "$1" "never played through"
  fi
}
# One Up arrow once the episode plays on (at 100 %, nothing stored).
volume_up() { # description
  window_driver advances >/dev/null || { window_failed "$1" "the episode did not play before the key"; return 1; }
  window_check "$1" volume-up
}
# The long episode playing from its start, nothing of it buffered and no
# volume stored: the one the tries opened for the first try, then for each
# try a run of the program of its own on a data folder of its own.
fresh_try() { # way, try, series
  (($2 == 1)) && return
  window_fresh "$1, try $2" "window-$1-$2" "$3" 3 && return
  window_failed "$1, try $2" "failed before the episode played"
}
window_tries() { # series
  local app_cores=${NALVO_E2E_PIN:-} try
  [[ -n $app_cores ]] && pin_app "$app_cores"
  [[ -n ${NALVO_E2E_BUSY:-} ]] && busy_start "$NALVO_E2E_BUSY"
  for ((try = 1; try <= tries_count; try++)); do
    case $tries_way in
      played-through) played_through "played through, try $try: 0 lands at 0:00 paused" ;;
      pause-after-seek)
        fresh_try "$tries_way" "$try" "$1" &&
          pause_after_seek "pause after seek, try $try: 5 then k 0.1 s later lands paused at 1:30" ;;
      volume-up)
        fresh_try "$tries_way" "$try" "$1" &&
          volume_up "volume, try $try: one Up arrow from 100 % leaves it at 100 % or more" ;;
      # Each asks also that the interrupted message come with the controls
      # showing the episode paused.
      garbled-segment | garbled-last | garbled-last-two)
        window_garbled "$tries_way, try $try" "window-$tries_way-$try" "$1" "$(garbled_segments "$tries_way")" \
          --said-paused ;;
      *)
        # k plays the episode the try before ended again from its start.
        ((try == 1)) || window_driver keys k
        chained_seek "$tries_way" "$tries_way, try $try" ;;
    esac
  done
  busy_stop
}

drive() { # visit name, extra arguments
  local visit=$1; shift
  ip netns exec "$app" env HOME="$work" NALVO_CHROMIUM="$chromium" \
    node "$here/whole_stack.test.js" --address "$address" --shots "$work/$visit" "$@"
}
# Whether an engine's figures show its media from the disk cache: more disk
# hits than the two subtitle tracks, and nothing downloaded (no miss, no
# prefetch, no upstream byte). The source check's own look at a first
# segment is no download of the segment cache.
disk_only() { # metrics file
  node -e 'const m = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const c = m.segment_cache;
    process.exit(c.disk_hits >= 6 && c.misses === 0 && c.prefetches === 0 && m.segment_upstream.bytes === 0 ? 0 : 1)' "$1"
}
window_form() {
  if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null || ! command -v import >/dev/null; then
    echo "skipped: the window form needs Xvfb, xdotool and ImageMagick"
  elif ! command -v dbus-daemon >/dev/null || [[ ! -f /usr/share/dbus-1/services/org.a11y.Bus.service ]] \
    || ! /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null; then
    echo "skipped: the window form needs dbus, at-spi2-core, python3-gi and gir1.2-atspi-2.0 (scripts/setup)"
  else
    mkdir -p "$work/window"
    window_visit
  fi
}
mkdir -p "$work/first" "$work/second"
if [[ $form == window || $form == tries ]]; then
  window_form
elif [[ $form == short ]]; then
  check "a user searches, opens, plays, switches quality and subtitles" drive first --short
else
  check "a user plays the anime to its next episode, the movie and the show, drives TV mode, and plays on after an outage" \
    drive first --outage "$outage"
  stop_app first
  start_app second --headless
  check "the binary serves again on the same data folder" test -n "$port"
  check "a second visit plays the same episode again" drive second --short
  stop_app second
  # Everything the second visit plays was fetched, fresh for a day, by the first.
  check "the second visit's segments came from the disk cache" disk_only "$work/second.metrics.json"
  window_form
fi
check "nothing on the binary's stderr" test ! -s "$work/first.err"
if [[ $form == whole ]]; then check "nothing on the restarted binary's stderr" test ! -s "$work/second.err"; fi

exit $((failures > 0))
