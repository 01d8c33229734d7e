#!/usr/bin/env bash
# kvt-sim --headless --serve scraped by Debian's Prometheus (its binary on loopback with a configuration and
# storage of its own, never the package's service): the per-processor series that Prometheus stored hold
# what the JSON lines printed for the same interval; promtool accepts a scrape in both formats; hostile
# clients (a slow one, 200 at once, a 1 MB request line, /../metrics) are answered or dropped while the
# intervals go on, and the process ends cleanly afterwards.
source "$(dirname "$0")/lib.sh"
export KVT_SIM_CPUS=4
for tool in prometheus promtool curl; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/test installs it)"
done

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
PORT=$(free_port)
PROM_PORT=$(free_port)
PROM_PID=""
KVT_PID=""
stop_all() {
    [ -n "$PROM_PID" ] && kill "$PROM_PID" 2>/dev/null && wait "$PROM_PID" 2>/dev/null
    [ -n "$KVT_PID" ] && kill "$KVT_PID" 2>/dev/null && wait "$KVT_PID" 2>/dev/null
    cleanup
}
trap stop_all EXIT

(cd "$APP_DIR" && exec env -u DISPLAY ./kvt-sim --headless --interval 0.5 --json --serve "127.0.0.1:$PORT" \
    >"$WORK/lines.json" 2>"$WORK/kvt.err") &
KVT_PID=$!
for _ in $(seq 1 100); do
    curl -sf "http://127.0.0.1:$PORT/metrics" >/dev/null && break
    sleep 0.1
done

# --- promtool accepts a scrape in the text format and in OpenMetrics
sleep 1.2
curl -sf "http://127.0.0.1:$PORT/metrics" >"$WORK/scrape.txt" || fail "no scrape: $(cat "$WORK/kvt.err")"
promtool check metrics <"$WORK/scrape.txt" || fail "promtool check metrics: $(cat "$WORK/scrape.txt")"
grep -q '^kvt_cpu_cycles_total{cpu="3"} ' "$WORK/scrape.txt" || fail "no cycles of processor 3: $(cat "$WORK/scrape.txt")"
curl -sf -H 'Accept: application/openmetrics-text; version=1.0.0' -D "$WORK/headers" \
    "http://127.0.0.1:$PORT/metrics" >"$WORK/scrape.om" || fail "no OpenMetrics scrape"
grep -qi '^content-type: application/openmetrics-text; version=1.0.0' "$WORK/headers" || fail "$(cat "$WORK/headers")"
[ "$(tail -n 1 "$WORK/scrape.om")" = "# EOF" ] || fail "OpenMetrics without # EOF"

# --- Prometheus scrapes it
mkdir -p "$WORK/prometheus"
cat >"$WORK/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: kvt
    static_configs:
      - targets: ["127.0.0.1:$PORT"]
YML
promtool check config "$WORK/prometheus.yml" >/dev/null || fail "promtool check config"
prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/prometheus" \
    --web.listen-address="127.0.0.1:$PROM_PORT" --log.level=warn >"$WORK/prometheus.log" 2>&1 &
PROM_PID=$!
query() {  # an instant query's JSON
    curl -sf --get "http://127.0.0.1:$PROM_PORT/api/v1/query" --data-urlencode "query=$1"
}
for _ in $(seq 1 300); do
    scrapes=$(query 'count_over_time(kvt_intervals_total[5m])' 2>/dev/null |
        python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else 0)' 2>/dev/null || echo 0)
    [ "${scrapes%.*}" -ge 3 ] && break
    sleep 0.1
done
[ "${scrapes%.*}" -ge 3 ] || fail "Prometheus did not scrape twice: $(cat "$WORK/prometheus.log")"
query 'up{job="kvt"}' | grep -q '"value":\[[0-9.]*,"1"\]' || fail "the target is not up: $(query up)"

# Every sample Prometheus stored of each per-processor series, and of the interval's number, by scrape time.
for metric in kvt_intervals_total kvt_cpu_usage_ratio kvt_cpu_instructions_per_cycle kvt_cpu_tsc_frequency_hertz \
    kvt_cpu_average_clock_hertz \
    kvt_cpu_turbo_ratio kvt_cpu_rate_of_peak_ratio kvt_cpu_cycles_total kvt_cpu_instructions_total kvt_cpu_tsc_ticks_total; do
    query "${metric}[5m]" >"$WORK/$metric.json" || fail "query $metric"
done
# Each processor's package and core, joined onto a figure as a query would.
query 'kvt_cpu_usage_ratio * on(cpu) group_left(package, core) kvt_cpu_info' >"$WORK/joined.json" ||
    fail "query the join with kvt_cpu_info"
python3 - "$WORK" <<'PY' || fail "Prometheus's series differ from the JSON lines"
import json, os, sys
work = sys.argv[1]
lines = {}
for line in open(os.path.join(work, "lines.json")):
    o = json.loads(line)
    lines[o["interval"]] = o
def series(metric):
    return json.load(open(os.path.join(work, metric + ".json")))["data"]["result"]
interval_at = {t: int(float(v)) for t, v in series("kvt_intervals_total")[0]["values"]}
fields = {"kvt_cpu_usage_ratio": ("usage", 0.01), "kvt_cpu_instructions_per_cycle": ("ipc", 1),
          "kvt_cpu_tsc_frequency_hertz": ("tsc_mhz", 1e6), "kvt_cpu_turbo_ratio": ("turbo", 1),
          "kvt_cpu_average_clock_hertz": ("avg_mhz", 1e6),
          "kvt_cpu_rate_of_peak_ratio": ("rate", 0.01), "kvt_cpu_cycles_total": ("cycles_total", 1),
          "kvt_cpu_instructions_total": ("instructions_total", 1), "kvt_cpu_tsc_ticks_total": ("tsc_total", 1)}
compared = 0
for metric, (field, scale) in fields.items():
    result = series(metric)
    assert sorted(r["metric"]["cpu"] for r in result) == ["0", "1", "2", "3"], (metric, result)
    for r in result:
        cpu = int(r["metric"]["cpu"])
        for t, v in r["values"]:
            if t not in interval_at:
                continue  # a scrape after the interval numbers were asked for
            n = interval_at[t]
            printed = lines[n]["processors"][cpu][field] * scale
            if metric.endswith("_total"):  # the counts, exactly
                assert float(v) == float(printed), (metric, cpu, n, v, printed)
            else:  # usage and rate are single-precision figures: the same within its rounding
                assert abs(float(v) - printed) <= 1e-6 * max(1, abs(printed)), (metric, cpu, n, v, printed)
            compared += 1
assert len(set(interval_at.values())) >= 2, interval_at
assert compared >= 2 * 8 * 4, compared
# The join gives each processor the package and core the JSON lines name.
joined = json.load(open(os.path.join(work, "joined.json")))["data"]["result"]
last = lines[max(lines)]["processors"]
assert sorted((r["metric"]["cpu"], r["metric"]["package"], r["metric"]["core"]) for r in joined) == \
    sorted((str(p["cpu"]), str(p["package"]), str(p["core"])) for p in last), (joined, last)
print(compared, "samples compared over", len(interval_at), "scrapes")
PY

# The sensors' series: stored as the JSON lines give them, and the energy counter's rate() the simulated
# machine's power, computed here from the raw counts of the same intervals (4 W idle and 6 W for each
# processor's unhalted cycle a time-stamp tick, at 2.9 GHz).
for metric in kvt_package_energy_joules_total kvt_cpu_busy_clock_hertz kvt_cpu_core_temperature_celsius; do
    query "${metric}[5m]" >"$WORK/$metric.json" || fail "query $metric"
done
# rate() over a window that holds the stored samples and little more, at the last one: rate() divides by
# the window's length, so a window much longer than the samples would dilute it.
read -r last_t window < <(python3 -c '
import json, math, sys
v = json.load(open(sys.argv[1]))["data"]["result"][0]["values"]
print(v[-1][0], math.ceil((v[-1][0] - v[0][0]) * 1000) + 500)' "$WORK/kvt_package_energy_joules_total.json")
curl -sf --get "http://127.0.0.1:$PROM_PORT/api/v1/query" --data-urlencode "time=$last_t" \
    --data-urlencode "query=rate(kvt_package_energy_joules_total[${window}ms])" >"$WORK/rate.json" ||
    fail "query rate()"
python3 - "$WORK" <<'PY' || fail "the sensors' series differ from the JSON lines or the model"
import json, os, sys
work = sys.argv[1]
lines = {}
for line in open(os.path.join(work, "lines.json")):
    o = json.loads(line)
    lines[o["interval"]] = o
def series(metric):
    return json.load(open(os.path.join(work, metric + ".json")))["data"]["result"]
interval_at = {t: int(float(v)) for t, v in series("kvt_intervals_total")[0]["values"]}
for metric, field, scale in (("kvt_cpu_busy_clock_hertz", "busy_mhz", 1e6),
                             ("kvt_cpu_core_temperature_celsius", "celsius", 1)):
    result = series(metric)
    assert sorted(r["metric"]["cpu"] for r in result) == ["0", "1", "2", "3"], (metric, result)
    for r in result:
        for t, v in r["values"]:
            if t in interval_at:
                printed = lines[interval_at[t]]["processors"][int(r["metric"]["cpu"])][field] * scale
                assert abs(float(v) - printed) <= 1e-9 * abs(printed), (metric, t, v, printed)
energy = series("kvt_package_energy_joules_total")
assert [r["metric"]["package"] for r in energy] == ["0"], energy
samples = [(t, float(v)) for t, v in energy[0]["values"] if t in interval_at]
for t, v in samples:
    assert v == lines[interval_at[t]]["packages"][0]["joules_total"], (t, v)
first, last = interval_at[samples[0][0]], interval_at[samples[-1][0]]
assert last - first >= 4, (first, last)
model = 0.0
for n in range(first + 1, last + 1):
    processors = lines[n]["processors"]
    model += (4 * processors[0]["tsc"] + 6 * sum(p["cycles"] for p in processors)) / 2.9e9
stored = samples[-1][1] - samples[0][1]
assert abs(stored - model) <= 0.01 * model, (stored, model)
seconds = sum(lines[n]["seconds"] for n in range(first + 1, last + 1))
rate = float(json.load(open(os.path.join(work, "rate.json")))["data"]["result"][0]["value"][1])
# The scrapes and the intervals keep their own clocks: the window's ends fall a fraction of an interval
# away from the intervals' ends.
assert abs(rate - model / seconds) <= 0.1 * model / seconds, (rate, model / seconds)
print("energy: %.3f J stored, %.3f J modelled; rate() %.3f W, the model %.3f W" % (stored, model, rate, model / seconds))
PY

# --- hostile clients, while the intervals go on
before=$(wc -l <"$WORK/lines.json")
python3 - "$PORT" <<'PY' || fail "hostile clients"
import socket, sys, threading, time
port = int(sys.argv[1])
def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    return s
def answer(s):
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return data
# A slow client: one byte a quarter second, for three seconds.
slow = connect()
def trickle():
    try:
        for b in b"GET /metrics HTTP/1.1\r\n":
            slow.send(bytes([b]))
            time.sleep(0.25)
    except OSError:
        pass
trickler = threading.Thread(target=trickle)
trickler.start()
# 200 connections at once, each asking for /metrics.
results = [None] * 200
def scrape(i):
    try:
        s = connect()
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        results[i] = answer(s)
        s.close()
    except OSError as e:
        results[i] = b"dropped"
threads = [threading.Thread(target=scrape, args=(i,)) for i in range(200)]
for t in threads:
    t.start()
for t in threads:
    t.join()
ok = sum(1 for r in results if r.startswith(b"HTTP/1.1 200"))
dropped = sum(1 for r in results if r in (b"dropped", b""))
assert ok + dropped == 200, [r[:40] for r in results if not r.startswith(b"HTTP/1.1 200")][:5]
assert ok >= 100, (ok, dropped)
# A 1 MB request line, and a path that climbs.
s = connect()
try:
    s.sendall(b"GET /" + b"a" * (1 << 20) + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    reply = answer(s)
except (BrokenPipeError, ConnectionResetError):
    reply = b""
assert reply == b"" or reply.startswith((b"HTTP/1.1 414 ", b"HTTP/1.1 400 ")), reply[:80]
s = connect()
s.sendall(b"GET /../metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
reply = answer(s)
assert reply.startswith((b"HTTP/1.1 404 ", b"HTTP/1.1 400 ")), reply[:80]
trickler.join()
slow.close()
print(ok, "answered,", dropped, "dropped")
PY
after=$(wc -l <"$WORK/lines.json")
[ "$after" -ge $((before + 4)) ] || fail "the intervals stopped under the clients: $before lines, then $after"
curl -sf "http://127.0.0.1:$PORT/metrics" >/dev/null || fail "no scrape after the hostile clients"

# --- the end: SIGTERM, exit code 0, nothing on stderr
kill -TERM "$KVT_PID"
rc=0
wait "$KVT_PID" || rc=$?
KVT_PID=""
[ "$rc" = 0 ] || fail "SIGTERM after the clients ended it with $rc: $(cat "$WORK/kvt.err")"
[ ! -s "$WORK/kvt.err" ] || fail "stderr: $(cat "$WORK/kvt.err")"
