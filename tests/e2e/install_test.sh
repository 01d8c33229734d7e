#!/usr/bin/env bash
# Installing: `cmake --install` honours the prefix and DESTDIR; the Debian package passes lintian and its
# menu entries, metainfo and manual pages pass their validators; from the package extracted into a scratch
# root, kvt-sim starts the way its menu entry says (Exec in the folder Path), shows its main window and
# ends with 0 when it is closed.
source "$(dirname "$0")/lib.sh"

# --- cmake --install with another prefix, under DESTDIR
dest="$WORK/destdir"
DESTDIR="$dest" cmake --install "$KVT_BINARY_DIR" --prefix /opt/kvt >"$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log" >&2; fail "cmake --install failed"; }
for file in bin/kvt bin/kvt-sim bin/kvt-replay bin/kvt-plot share/doc/kvt/README.md.gz libexec/kvt/prepare-msr-sys share/kvt-sim/msr.sys \
    share/applications/org.kvt.Kvt.desktop share/applications/org.kvt.KvtSim.desktop \
    share/metainfo/org.kvt.Kvt.metainfo.xml share/polkit-1/actions/org.kvt.Kvt.policy \
    share/icons/hicolor/scalable/apps/org.kvt.Kvt.svg share/icons/hicolor/48x48/apps/org.kvt.Kvt.png \
    share/man/man1/kvt.1.gz share/man/man1/kvt-sim.1.gz share/man/man1/kvt-replay.1.gz \
    share/man/man1/kvt-plot.1.gz libexec/kvt/kvt-headless libexec/kvt/kvt-sim-headless \
    lib/systemd/system/kvt-exporter.service; do
    [ -f "$dest/opt/kvt/$file" ] || fail "cmake --install did not put $file under the prefix"
done
[ -x "$dest/opt/kvt/bin/kvt-sim" ] && [ -x "$dest/opt/kvt/libexec/kvt/prepare-msr-sys" ] &&
    [ -x "$dest/opt/kvt/libexec/kvt/kvt-sim-headless" ] &&
    [ -x "$dest/opt/kvt/bin/kvt-plot" ] ||
    fail "installed programs are not executable"
grep -qx 'Path=/opt/kvt/share/kvt-sim' "$dest/opt/kvt/share/applications/org.kvt.KvtSim.desktop" ||
    fail "kvt-sim's menu entry does not start it in the installed driver image's folder"
# kvt counts through perf events by default and needs no driver image: its menu entry starts it anywhere.
grep -q '^Path=' "$dest/opt/kvt/share/applications/org.kvt.Kvt.desktop" &&
    fail "kvt's menu entry names a folder to start in"
[ -d "$dest/opt/kvt/var/lib/kvt" ] || fail "no folder for kvt's msr.sys"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/opt/kvt/libexec/kvt/kvt-helper</annotate>' \
    "$dest/opt/kvt/share/polkit-1/actions/org.kvt.Kvt.policy" || fail "the polkit action names another helper"
grep -qx 'ExecStart=/opt/kvt/libexec/kvt/kvt-headless --headless --serve ${KVT_LISTEN}' \
    "$dest/opt/kvt/lib/systemd/system/kvt-exporter.service" || fail "the service runs another program"
leaked=$(find "$dest" -mindepth 1 -maxdepth 1 ! -name opt)
[ -z "$leaked" ] || fail "installed outside the prefix: $leaked"

# --- the package
(cd "$WORK" && cpack --config "$KVT_BINARY_DIR/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1) ||
    { cat "$WORK/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$WORK/package" -maxdepth 1 -name 'kvt_*.deb')
[ -n "$deb" ] || fail "no package"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "the package's dependencies were not computed"
dpkg-deb -f "$deb" Depends | grep -qw 'fonts-liberation' || fail "the package does not depend on the windows' font"
for recommended in pkexec gnuplot qt6-wayland; do
    dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -qx " *$recommended" ||
        fail "the package does not recommend $recommended: $(dpkg-deb -f "$deb" Recommends)"
done
lintian --fail-on error,warning "$deb" >"$WORK/lintian.log" 2>&1 || { cat "$WORK/lintian.log" >&2; fail "lintian"; }
grep -E '^[EW]: ' "$WORK/lintian.log" && fail "lintian reports errors or warnings"

root="$WORK/root"
dpkg-deb -x "$deb" "$root"
[ -f "$root/lib/systemd/system/kvt-exporter.service" ] && [ -x "$root/usr/libexec/kvt/kvt-headless" ] ||
    fail "the package lacks the exporter's service or the headless program"
apps="$root/usr/share/applications"
for entry in "$apps/org.kvt.Kvt.desktop" "$apps/org.kvt.KvtSim.desktop"; do
    desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$entry: no icon $icon"
done
appstreamcli validate --no-net "$root/usr/share/metainfo/org.kvt.Kvt.metainfo.xml" ||
    fail "appstreamcli validate"
for page in kvt kvt-sim kvt-replay kvt-plot; do
    zcat "$root/usr/share/man/man1/$page.1.gz" >"$WORK/$page.1"
    mandoc -Tlint -W warning "$WORK/$page.1" || fail "mandoc -Tlint: $page.1"
    [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$WORK/$page.1" 2>&1 >/dev/null)" ] ||
        fail "man --warnings: $page.1"
done
zcat "$root/usr/share/doc/kvt/README.md.gz" | cmp -s - "$KVT_SOURCE_DIR/README.md" ||
    fail "the package's README is not the project's"
grep -q '<allow_active>auth_admin_keep</allow_active>' "$root/usr/share/polkit-1/actions/org.kvt.Kvt.policy" ||
    fail "the helper's action is not kept for the active session"

# --- kvt-sim from the package, as its menu entry starts it
entry="$apps/org.kvt.KvtSim.desktop"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
path=$(sed -n 's/^Path=//p' "$entry")
[ "$exec_line" = "kvt-sim" ] && [ "$path" = "/usr/share/kvt-sim" ] || fail "menu entry: Exec=$exec_line Path=$path"
[ -f "$root$path/msr.sys" ] || fail "no driver image in $path"
start_xvfb
# The desktop resolves Exec through PATH; here the scratch root's bin comes first.
launch "$root$path" env PATH="$root/usr/bin:$PATH" "$exec_line"
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
wait_size "$main" 567x338
sleep 0.5
screenshot "$main" installed-main
close_window "$main"
expect_exit 0
echo "PASS"
