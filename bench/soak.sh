#!/bin/sh
# Memory soak, by hand (and shortened in the suite, label soak): lumbrel-server at 240 Hz with
# 4 performers and 200 unlabeled markers, orhost recording every kind from it for SECONDS.
# The resident memory of both is taken after a warm-up and at the end of the take; the
# server may grow by 1 MiB, orhost by the keys recorded since the warm-up plus 1 MiB.
#   bench/soak.sh [SECONDS=600] [BUILD=build/default]
set -eu
. "$(dirname "$0")/server_port.sh"
seconds=${1:-600}
bin=${2:-build/default}/bin
warmup=15
key_bytes=40   # one FBAnimationKey: time, three doubles, interpolation and tangent mode
. "$(dirname "$0")/take_processes.sh"

"$bin/lumbrel-server" --bind 127.0.0.1 --port 0 --rate 240 --performers 4 --unlabeled 200 >"$work/server.log" 2>&1 &
server=$!
port=$(listening_port "$work/server.log") || { cat "$work/server.log"; exit 1; }

ORHOST_CONFIG_DIR="$work" "$bin/orhost" record --server "127.0.0.1:$port" --seconds "$seconds" \
    --stream bones markers unlabeled >"$work/record.log" 2>&1 &
host=$!
sleep "$warmup"
server_start=$(rss "$server")
host_start=$(rss "$host")
server_end=$server_start
host_end=$host_start
elapsed=$warmup
# The last sample before the summary: the take's end.
while kill -0 "$host" 2>/dev/null && ! grep -q "^subjects:" "$work/record.log"; do
    s=$(rss "$server"); h=$(rss "$host")
    [ -n "$s" ] && server_end=$s
    [ -n "$h" ] && host_end=$h
    sleep 1
    elapsed=$((elapsed + 1))
done
wait "$host" || { cat "$work/record.log"; host=""; exit 1; }
host=""
nodes=$(sed -n 's/^output nodes: //p' "$work/record.log")
most=$(sed -n 's/^keys per node: \([0-9]* to \)\{0,1\}\([0-9]*\)$/\2/p' "$work/record.log")
# Keys recorded after the warm-up, at most: every node keyed as often as the most keyed one.
keys_after=$(( nodes * most * (seconds - warmup) / seconds ))
allowance_kib=$(( keys_after * key_bytes / 1024 + 1024 ))
server_growth=$((server_end - server_start))
host_growth=$((host_end - host_start))
echo "take: $seconds s, $nodes output nodes, up to $most keys each ($keys_after keys after the warm-up, $((keys_after * key_bytes / 1024)) KiB)"
echo "lumbrel-server resident: $server_start KiB -> $server_end KiB (growth $server_growth KiB, allowed 1024)"
echo "orhost resident: $host_start KiB -> $host_end KiB (growth $host_growth KiB, allowed $allowance_kib)"
[ "$server_growth" -le 1024 ] && [ "$host_growth" -le "$allowance_kib" ]
