#!/usr/bin/env bash
# kvt-sim --headless --serve against hostile clients on loopback, with figures: endless request lines and
# headers (one connection, and four at once) leave the exporter's memory where it was and are refused within
# a second of passing their bound; a scrape is answered within a second beside 100 slow and 100 idle
# connections while the intervals go on; Range changes nothing; pipelined requests are answered in order;
# SIGTERM ends the exporter within a second whatever its clients do.
source "$(dirname "$0")/lib.sh"
export KVT_SIM_CPUS=4
command -v python3 >/dev/null || fail "python3 is not installed (scripts/test installs it)"

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
KVT_PID=""
stop_all() {
    [ -n "$KVT_PID" ] && kill -KILL "$KVT_PID" 2>/dev/null && wait "$KVT_PID" 2>/dev/null
    cleanup
}
trap stop_all EXIT

(cd "$APP_DIR" && exec env -u DISPLAY ./kvt-sim --headless --interval 0.2 --json --serve "127.0.0.1:$PORT" \
    >"$WORK/lines.json" 2>"$WORK/kvt.err") &
KVT_PID=$!
for _ in $(seq 1 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), timeout=1)" 2>/dev/null && break
    sleep 0.1
done

python3 - "$PORT" "$KVT_PID" <<'PY' || fail "hostile clients: $(cat "$WORK/kvt.err")"
import os, re, select, signal, socket, sys, threading, time

port, pid = int(sys.argv[1]), int(sys.argv[2])
MB = 1 << 20
failures = []

def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)

def rss_mb():
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmRSS:\s+(\d+) kB", status.read()).group(1)) / 1024

def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=10)

def scrape(extra=b""):
    s = connect()
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + b"\r\n")
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    return data

def intervals():
    return int(re.search(rb"\nkvt_intervals_total (\d+)", scrape()).group(1))

def flood(first, filler, total, bound, result):
    """Sends `first`, then `filler` over and over up to `total` bytes, reading at the same time. Records how
    long after `bound` bytes had gone the server answered or closed, and what it answered."""
    s = connect()
    s.setblocking(False)
    sent, passed, answer, block = 0, None, b"", first
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        readable, writable, _ = select.select([s], [s] if sent < total else [], [], 1)
        if readable:
            try:
                chunk = s.recv(65536)
            except OSError:
                chunk = b""
            answer += chunk
            if not chunk or answer.endswith(b"\n"):
                break
        if writable:
            try:
                sent += s.send(block)
            except BlockingIOError:
                continue
            except OSError:
                break  # reset: closed
            if passed is None and sent > bound:
                passed = time.monotonic()
            block = filler
    ended = time.monotonic()
    s.close()
    result.append((sent, answer.split(b"\r\n")[0].decode(errors="replace"),
                   None if passed is None else ended - passed))

def attack(name, streams, first, filler, total, bound):
    baseline = rss_mb()
    results = []
    threads = [threading.Thread(target=flood, args=(first, filler, total, bound, results)) for _ in range(streams)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(1.5)  # the server's closing reads end
    growth = rss_mb() - baseline
    for sent, status, seconds in results:
        refused = status in ("", "HTTP/1.1 414 URI Too Long", "HTTP/1.1 431 Request Header Fields Too Large")
        print(f"     {name}: {sent / MB:.2f} MB sent, '{status}', {seconds and seconds * 1000:.0f} ms after the bound")
        check(refused and seconds is not None and seconds < 1.0, f"{name}: refused within 1 s of the bound")
    check(growth < 16, f"{name}: resident memory grew {growth:.1f} MB (bound 16)")

scrape()
print(f"     resident memory at the start: {rss_mb():.1f} MB")
header = b"X-Filler: 0123456789abcdefghijklmnopqrstuvwxyz\r\n" * 1000
attack("64 MB of headers", 1, b"GET /metrics HTTP/1.1\r\n", header, 64 * MB, 16 * 1024)
attack("a 256 MB request line", 1, b"GET /", b"a" * 65536, 256 * MB, 8 * 1024)
attack("one 256 MB header", 1, b"GET /metrics HTTP/1.1\r\nX: ", b"b" * 65536, 256 * MB, 16 * 1024)
attack("four 32 MB header streams", 4, b"GET /metrics HTTP/1.1\r\n", header, 32 * MB, 16 * 1024)

# 100 slow clients (a byte every 2 s, each reconnecting when closed) and 100 idle connections.
stop = threading.Event()
def trickle():
    request = b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
    slow = [[connect(), 0] for _ in range(100)]
    while not stop.wait(2):
        for client in slow:
            try:
                client[0].send(request[client[1] % len(request):][:1])
                client[1] += 1
            except OSError:
                client[0].close()
                client[0], client[1] = connect(), 0
    for client in slow:
        client[0].close()
trickler = threading.Thread(target=trickle)
trickler.start()
idle = [connect() for _ in range(100)]
time.sleep(0.5)
times = []
first = intervals()
for _ in range(5):
    began = time.monotonic()
    ok = scrape().startswith(b"HTTP/1.1 200 OK")
    times.append(time.monotonic() - began if ok else 99)
    time.sleep(1)
later = intervals()
print(f"     scrapes beside 200 slow and idle connections: {', '.join(f'{t * 1000:.0f} ms' for t in times)}")
check(max(times) < 1.0, "every scrape answered within 1 s")
check(later >= first + 10, f"the intervals went on ({first} -> {later})")

# Range is not honoured: the whole text comes back.
answer = scrape(b"Range: bytes=0-0,0-,0-,0-\r\n")
status, _, rest = answer.partition(b"\r\n")
length = int(re.search(rb"Content-Length: (\d+)", rest).group(1))
check(status == b"HTTP/1.1 200 OK" and len(rest.split(b"\r\n\r\n", 1)[1]) == length > 1000,
      "Range is ignored")

# Three pipelined requests: three answers, in order.
s = connect()
s.sendall(b"GET /metrics HTTP/1.1\r\n\r\nGET /elsewhere HTTP/1.1\r\n\r\nHEAD /metrics HTTP/1.1\r\nConnection: close\r\n\r\n")
data = b""
while chunk := s.recv(65536):
    data += chunk
statuses = [line.decode() for line in re.findall(rb"HTTP/1.1 \d+ [A-Za-z ]+", data)]
check(statuses == ["HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"], f"pipelined: {statuses}")

# The slow and idle clients stay for the end signal.
print("     SIGTERM with the slow and idle clients connected")
began = time.monotonic()
os.kill(pid, signal.SIGTERM)
while os.path.exists(f"/proc/{pid}") and open(f"/proc/{pid}/stat").read().split()[2] != "Z":
    if time.monotonic() - began > 10:
        break
    time.sleep(0.01)
took = time.monotonic() - began
check(took < 1.0, f"SIGTERM ended the exporter in {took * 1000:.0f} ms")
stop.set()
trickler.join()
for s in idle:
    s.close()
sys.exit(1 if failures else 0)
PY
rc=0
wait "$KVT_PID" || rc=$?
KVT_PID=""
[ "$rc" = 0 ] || fail "SIGTERM ended it with $rc: $(cat "$WORK/kvt.err")"
[ ! -s "$WORK/kvt.err" ] || fail "stderr: $(cat "$WORK/kvt.err")"
echo "PASS"
