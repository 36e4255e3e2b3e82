# Sourced by the bench scripts that run a server and a host: a scratch folder ($work), the
# two processes' ids ($server, $host: set them when they start), both stopped and the folder
# removed when the script exits, and a process's resident memory in KiB.
#   "$bin/lumbrel-server" ... >"$work/server.log" 2>&1 &
#   server=$!
#   rss "$server"
work=$(mktemp -d)
server=""
host=""
cleanup() {
    [ -n "$host" ] && kill "$host" 2>/dev/null || true
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }
