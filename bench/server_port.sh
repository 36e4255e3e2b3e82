# Sourced by the bench scripts: the port a lumbrel-server started with --port 0 listens on.
#   port=$(listening_port "$log") || { cat "$log"; exit 1; }
# Reads the server's log (its "listening on 127.0.0.1:PORT" line) for up to 10 s; fails
# when the line does not come.
listening_port() {
    for _ in $(seq 100); do
        port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$1")
        [ -n "$port" ] && { echo "$port"; return 0; }
        sleep 0.1
    done
    return 1
}
