#!/usr/bin/env bash
# Installing: `cmake --install` honours the prefix and DESTDIR, and puts the helper's polkit actions where
# polkit reads them whatever the prefix: two actions for the one helper, chosen by its first argument, each
# naming a right the installed helper takes. The menu entries, manual pages, actions and service name the
# prefix's paths. The Debian package passes lintian and its menu entries, metainfo and manual pages pass their
# validators; from the package extracted into a scratch root, kvt-sim starts the way its menu entry says
# (Exec in the folder Path), shows its main window and ends with 0 when it is closed.
source "$(dirname "$0")/lib.sh"

# --- cmake --install with another prefix, under DESTDIR
dest="$WORK/destdir"
DESTDIR="$dest" cmake --install "$KVT_BINARY_DIR" --prefix /opt/kvt >"$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log" >&2; fail "cmake --install failed"; }
for file in bin/kvt bin/kvt-sim bin/kvt-replay bin/kvt-plot share/doc/kvt/README.md.gz libexec/kvt/prepare-msr-sys share/kvt-sim/msr.sys \
    share/applications/org.kvt.Kvt.desktop share/applications/org.kvt.KvtSim.desktop \
    share/metainfo/org.kvt.Kvt.metainfo.xml \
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
grep -qx 'ExecStart=/opt/kvt/libexec/kvt/kvt-headless --headless --serve ${KVT_LISTEN}' \
    "$dest/opt/kvt/lib/systemd/system/kvt-exporter.service" || fail "the service runs another program"
# The manual pages name the installed paths, as troff writes them.
zcat "$dest/opt/kvt/share/man/man1/kvt.1.gz" >"$WORK/kvt-opt.1"
zcat "$dest/opt/kvt/share/man/man1/kvt-sim.1.gz" >"$WORK/kvt-sim-opt.1"
for expected in 'kvt.1 sudo /opt/kvt/libexec/kvt/prepare\-msr\-sys /opt/kvt/var/lib/kvt' \
    'kvt.1 /opt/kvt/libexec/kvt/kvt\-headless' 'kvt-sim.1 cd /opt/kvt/share/kvt\-sim && kvt\-sim'; do
    page=${expected%% *}
    grep -qF -- "${expected#* }" "$WORK/${page%.1}-opt.1" || fail "$page does not say: ${expected#* }"
done
grep -n -e '@' -e '/usr/' "$WORK/kvt-opt.1" "$WORK/kvt-sim-opt.1" && fail "a manual page names a path outside the prefix"
# polkit reads its actions from /usr/share/polkit-1/actions alone: they go there whatever the prefix, and
# nothing else leaves the prefix.
policy="$dest/usr/share/polkit-1/actions/org.kvt.Kvt.policy"
[ -f "$policy" ] || fail "the polkit actions are not where polkit reads them"
leaked=$(find "$dest" -mindepth 1 ! -path "$dest/opt" ! -path "$dest/opt/*" ! -path "$dest/usr" \
    ! -path "$dest/usr/share" ! -path "$dest/usr/share/polkit-1" ! -path "$dest/usr/share/polkit-1/actions" \
    ! -path "$policy")
[ -z "$leaked" ] || fail "installed outside the prefix: $leaked"
# Two actions for the one installed helper, as pkexec chooses them (the program's path and its first
# argument); each argument a right the installed helper starts for, on a private channel of its own user.
python3 - "$policy" "$dest/opt/kvt/libexec/kvt/kvt-helper" <<'PY' || fail "the polkit actions do not match the helper's rights"
import socket, subprocess, sys, xml.etree.ElementTree as tree
policy, helper = sys.argv[1:]
rights = {}
for action in tree.parse(policy).getroot().iter("action"):
    notes = {a.get("key"): a.text for a in action.iter("annotate")}
    assert notes.get("org.freedesktop.policykit.exec.path") == "/opt/kvt/libexec/kvt/kvt-helper", notes
    rights[action.get("id")] = notes.get("org.freedesktop.policykit.exec.argv1")
    assert action.findtext("defaults/allow_active") == "auth_admin_keep", action.get("id")
    assert action.findtext("defaults/allow_any") == "auth_admin", action.get("id")
assert rights == {"org.kvt.Kvt.perf": "perf", "org.kvt.Kvt.msr": "msr"}, rights
def starts(argument):
    mine, its = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    helper_process = subprocess.Popen([helper, argument], stdin=its, stderr=subprocess.DEVNULL)
    its.close()
    mine.close()
    return helper_process.wait(timeout=10) == 0
for argument in rights.values():
    assert starts(argument), "the helper does not start for " + argument
assert not starts("helper"), "the helper starts for a right no action names"
PY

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
[ "$(grep -c '<allow_active>auth_admin_keep</allow_active>' "$root/usr/share/polkit-1/actions/org.kvt.Kvt.policy")" = 2 ] ||
    fail "the helper's actions are not kept for the active session"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/kvt/kvt-helper</annotate>' \
    "$root/usr/share/polkit-1/actions/org.kvt.Kvt.policy" || fail "the package's polkit actions name another helper"
grep -qF 'sudo /usr/libexec/kvt/prepare\-msr\-sys /var/lib/kvt' "$WORK/kvt.1" ||
    fail "the package's kvt(1) does not name the installed prepare-msr-sys and /var/lib/kvt"
grep -qF 'cd /usr/share/kvt\-sim && kvt\-sim' "$WORK/kvt-sim.1" ||
    fail "the package's kvt-sim(1) does not name the installed driver image's folder"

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
