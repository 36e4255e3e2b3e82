#!/bin/sh
# Many clients of one server, by hand: starts lumbrel-server with RECORDS records per frame
# (unlabeled markers) at RATE frames per second, connects CLIENTS raw clients for SECONDS
# and prints what each received, then the server's processor use, then the anchor: the same
# clients fed back to back over loopback for 10 s by threads of their own (what they can read
# at most; the server's figure is fair only while RATE is well below that), and the load.
#   bench/fanout.sh [CLIENTS=32] [RECORDS=10000] [RATE=240] [SECONDS=30] [BUILD=build/default]
# Exit 0 when every client got every frame. FANOUT_LOG=FILE keeps the server's log there.
set -eu
. "$(dirname "$0")/server_port.sh"
clients=${1:-32}
records=${2:-10000}
rate=${3:-240}
seconds=${4:-30}
bin=${5:-build/default}/bin
log=${FANOUT_LOG:-$(mktemp)}
# In a session of its own, as a server on its own machine would be: the scheduler shares a
# loaded machine's processor out per session, and the clients' threads would share the
# server's part.
setsid "$bin/lumbrel-server" --bind 127.0.0.1 --port 0 --rate "$rate" --performers 0 --unlabeled "$records" \
    --max-clients $((clients + 8)) >"$log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; [ -n "${FANOUT_LOG:-}" ] || rm -f "$log"' EXIT
port=$(listening_port "$log") || { cat "$log"; exit 1; }
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
ticks_before=$(awk '{print $14 + $15}' /proc/$server/stat)
status=0
"$bin/fanout_bench" "$port" "$clients" "$seconds" || status=$?
ticks_after=$(awk '{print $14 + $15}' /proc/$server/stat)
sleep 1  # the server logs each client's close with its counts
echo "server: frames dropped for slow clients: $(sed -n 's/.* frames sent, \([0-9]*\) dropped)$/\1/p' "$log" | awk '{s += $1} END {print s + 0}'); late ticks (frames the server never made):"
grep ' ms late ' "$log" || echo "  none"
echo "server processor: $(( (ticks_after - ticks_before) * 100 / $(getconf CLK_TCK) / seconds )) % of one core over the run"
echo "anchor, the same clients fed back to back over loopback: $("$bin/fanout_bench" --loopback "$records" "$clients" 10 | grep -v "^client")"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
