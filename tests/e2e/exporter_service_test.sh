#!/usr/bin/env bash
# The exporter's systemd service as cmake --install writes it: systemd-analyze verify accepts it, it runs the
# installed headless program with only CAP_PERFMON under a user of its own, within a bound of memory and
# reached from this machine alone, and its exposure stays what the README says (systemd-analyze security,
# offline).
source "$(dirname "$0")/lib.sh"
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is not installed (package systemd): the service cannot be verified here"
    exit 0
fi
dest="$WORK/destdir"
DESTDIR="$dest" cmake --install "$KVT_BINARY_DIR" --prefix /usr >"$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log" >&2; fail "cmake --install failed"; }
unit="$dest/lib/systemd/system/kvt-exporter.service"
[ -f "$unit" ] || fail "no kvt-exporter.service under lib/systemd/system"
grep -qx 'ExecStart=/usr/libexec/kvt/kvt-headless --headless --serve ${KVT_LISTEN}' "$unit" ||
    fail "the service does not run the installed headless program: $(grep ExecStart "$unit")"
[ -x "$dest/usr/libexec/kvt/kvt-headless" ] || fail "the headless program is not installed"
for setting in DynamicUser=yes AmbientCapabilities=CAP_PERFMON CapabilityBoundingSet=CAP_PERFMON \
    NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes 'RestrictAddressFamilies=AF_INET AF_INET6' \
    Environment=KVT_LISTEN=127.0.0.1:9120 MemoryMax=128M PrivateMounts=yes IPAddressAllow=localhost \
    IPAddressDeny=any; do
    grep -qx "$setting" "$unit" || fail "the service lacks $setting"
done
grep -q '^WantedBy=multi-user.target' "$unit" || fail "the service cannot be enabled"

# verify wants the program where the unit names it: a copy that names the one installed under DESTDIR.
sed "s|^ExecStart=/usr/|ExecStart=$dest/usr/|" "$unit" >"$WORK/kvt-exporter.service"
systemd-analyze verify --man=no "$WORK/kvt-exporter.service" >"$WORK/verify.log" 2>&1 ||
    { cat "$WORK/verify.log" >&2; fail "systemd-analyze verify"; }
[ ! -s "$WORK/verify.log" ] || { cat "$WORK/verify.log" >&2; fail "systemd-analyze verify warns"; }

systemd-analyze security --offline=true "$WORK/kvt-exporter.service" >"$WORK/security.log" 2>&1 || true
rating=$(sed -n 's/.*Overall exposure level for kvt-exporter.service: \([0-9.]*\) .*/\1/p' "$WORK/security.log")
[ -n "$rating" ] || { cat "$WORK/security.log" >&2; fail "no exposure level"; }
grep -q "exposure level $rating " "$KVT_SOURCE_DIR/README.md" ||
    fail "the README does not give the service's exposure level $rating"
