#!/bin/sh
# A long take, by hand: lumbrel-server at RATE Hz with PERFORMERS walking performers and
# timecode, orhost recording bones and markers with timecode until SIGNAL after SECONDS, as
# a user ends a take with Ctrl-C. Prints orhost's resident memory every STEP seconds (and
# per minute of take), then how long the stop and the save took, the exit code, the scene
# file's size, and how long `orhost open` took to read it back and what it said.
#   bench/longtake.sh [SECONDS=600] [PERFORMERS=1] [SIGNAL=INT] [RATE=120] [BUILD=build/default] [EXTRA...]
# EXTRA are more `orhost record` options (--key-every-frame). Keep it off the benchmark cores:
#   taskset -c 12-13 bench/longtake.sh 600 8 TERM
set -eu
. "$(dirname "$0")/server_port.sh"
seconds=${1:-600}
performers=${2:-1}
signal=${3:-INT}
rate=${4:-120}
bin=${5:-build/default}/bin
shift $(($# < 5 ? $# : 5))
step=30
. "$(dirname "$0")/take_processes.sh"
peak() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null; }
now() { date +%s.%N; }

"$bin/lumbrel-server" --bind 127.0.0.1 --port 0 --rate "$rate" --performers "$performers" --unlabeled 0 \
    --timecode 30 >"$work/server.log" 2>&1 &
server=$!
port=$(listening_port "$work/server.log") || { cat "$work/server.log"; exit 1; }

"$bin/orhost" --config-dir "$work/config" record --server "127.0.0.1:$port" --timecode --out "$work/take.json" \
    "$@" >"$work/record.log" 2>&1 &
host=$!
for _ in $(seq 100); do grep -q "take started" "$work/record.log" && break; sleep 0.1; done
start=$(now)
first=$(rss "$host")
echo "elapsed_s rss_kib"
elapsed=0
while [ "$elapsed" -lt "$seconds" ]; do
    sleep "$step"
    elapsed=$((elapsed + step))
    echo "$elapsed $(rss "$host")"
done
last=$(rss "$host")
signalled=$(now)
kill -s "$signal" "$host"
# The peak as the take is summed up and saved: read until the process is gone.
highest=$last
while kill -0 "$host" 2>/dev/null; do
    h=$(peak "$host")
    [ -n "$h" ] && highest=$h
    sleep 0.2
done
status=0
wait "$host" || status=$?
host=""
ended=$(now)
echo "orhost resident: $first KiB at the start, $last KiB after $seconds s:" \
    "$(( (last - first) * 60 / seconds )) KiB per minute of take"
echo "orhost peak resident while it stopped and saved: $highest KiB"
echo "SIG$signal to exit: $(echo "$ended - $signalled" | bc) s, exit code $status"
grep -E "^(output nodes|keys per node|poses keyed|take span|stopped|scene saved|orhost:)" "$work/record.log" || true
[ -f "$work/take.json" ] && echo "scene file: $(stat -c %s "$work/take.json") bytes"
opened=$(now)
"$bin/orhost" --config-dir "$work/config" open "$work/take.json" >"$work/open.log" 2>&1 && open_status=0 || open_status=$?
echo "open: $(echo "$(now) - $opened" | bc) s, exit code $open_status"
grep -E "^(orhost:|takes|take| +span| +curves| +keys)" "$work/open.log" || true
