#!/bin/sh
# Many clients of one server, by hand: starts lumbrel-server with RECORDS records per frame
# (unlabeled markers) at RATE frames per second, connects CLIENTS raw clients for SECONDS
# and prints what each received, then the server's processor use.
#   bench/fanout.sh [CLIENTS=32] [RECORDS=10000] [RATE=240] [SECONDS=30] [BUILD=build/default]
# Exit 0 when every client got every frame.
set -eu
. "$(dirname "$0")/server_port.sh"
clients=${1:-32}
records=${2:-10000}
rate=${3:-240}
seconds=${4:-30}
bin=${5:-build/default}/bin
log=$(mktemp)
"$bin/lumbrel-server" --bind 127.0.0.1 --port 0 --rate "$rate" --performers 0 --unlabeled "$records" \
    --max-clients $((clients + 8)) >"$log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$log"' EXIT
port=$(listening_port "$log") || { cat "$log"; exit 1; }
ticks_before=$(awk '{print $14 + $15}' /proc/$server/stat)
status=0
"$bin/fanout_bench" "$port" "$clients" "$seconds" || status=$?
ticks_after=$(awk '{print $14 + $15}' /proc/$server/stat)
echo "server processor: $(( (ticks_after - ticks_before) * 100 / $(getconf CLK_TCK) / seconds )) % of one core over the run"
exit $status
