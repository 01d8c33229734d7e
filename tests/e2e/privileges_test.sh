#!/usr/bin/env bash
# kvt started as root keeps root only in its helper, a fresh kvt-helper program started for the right the
# counters need (kvt-helper msr, kvt-helper perf) with nothing of the caller's environment or folder: the
# window runs as the user who asked for it, with no capabilities and none of the descriptors it inherited,
# and still reaches the processor gate through the helper with stand-in msr devices, started in a folder only
# root can read (the helper, not the window, tests the image there). Killed outright, it leaves nothing
# behind: the helper removes the registration and restores every rdpmc setting. Started as a user, kvt asks
# pkexec for the register path's action (a stand-in pkexec that chooses the action from the installed polkit
# actions as pkexec does, and authorises nothing), and then says it cannot open the service manager. Either
# way the window is undumpable, so no other process of the user can take its channel. kvt-sim under sudo runs
# as the user too, without the descriptors it inherited.
#
# Runs in a private mount namespace, with its own /run/kvt, /dev/cpu and PMU folders, so that the machine's
# own and other runs' state is never touched.
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "SKIP: needs root and unshare"
    exit 0
fi
if [ -z "${KVT_PRIVATE_MOUNTS:-}" ]; then
    if KVT_PRIVATE_MOUNTS=1 unshare -m --propagation private true 2>/dev/null; then
        exec env KVT_PRIVATE_MOUNTS=1 unshare -m --propagation private bash "$0"
    fi
    echo "SKIP: no mount namespace here"
    exit 0
fi
source "$(dirname "$0")/lib.sh"

# The machine as the helper sees it.
mkdir -p /run/kvt /dev/cpu
mount -t tmpfs -o mode=0755 kvt-run /run/kvt
mount -t tmpfs -o mode=0755 kvt-dev-cpu /dev/cpu
IFS=, read -ra ranges </sys/devices/system/cpu/online
for range in "${ranges[@]}"; do
    for cpu in $(seq "${range%-*}" "${range#*-}"); do
        mkdir -p "/dev/cpu/$cpu" && : >"/dev/cpu/$cpu/msr"
    done
done
pmus=/sys/bus/event_source/devices
mount -t tmpfs -o mode=0755 kvt-pmus "$pmus"
mkdir -p "$pmus/cpu_core" "$pmus/cpu_atom" "$pmus/software"
echo 1 >"$pmus/cpu_core/rdpmc"
echo 1 >"$pmus/cpu_atom/rdpmc"

# A driver image in a folder only root can change (the temporary folder is everyone's), and only root can
# read: the window, which runs as the user, cannot see the image there, but the helper can.
source "$(dirname "$0")/../support/root_only_scratch.sh"
image_dir=$(root_only_scratch privileges)
"$KVT_FAKE_MODULE" >"$image_dir/msr.sys"
chmod 0644 "$image_dir/msr.sys"
chmod 0700 "$image_dir"
# A file only root may write, open for reading and writing in what starts kvt as root.
: >"$image_dir/root-only"
trap 'rm -rf "$image_dir"; cleanup' EXIT

start_xvfb

status_field() { awk -v f="$2:" '$1 == f { $1 = ""; print substr($0, 2) }' "/proc/$1/status"; }

# Fails unless process $1 is undumpable and no process of user 65534 can take any of its descriptors with
# pidfd_getfd (which needs the rights of ptrace). An undumpable process's private /proc files are root's.
expect_sealed() {
    local pid=$1 fds
    [ "$(stat -c %u "/proc/$pid/environ")" = 0 ] || fail "process $pid is dumpable (its /proc files are $(stat -c %U "/proc/$pid/environ")'s)"
    fds=$(ls "/proc/$pid/fd")
    # shellcheck disable=SC2086
    setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 - "$pid" $fds <<'PY' || fail "another process of the user took descriptors of process $pid"
import ctypes, errno, os, sys
libc = ctypes.CDLL(None, use_errno=True)
pidfd = os.pidfd_open(int(sys.argv[1]))
taken = []
for fd in map(int, sys.argv[2:]):
    if libc.syscall(438, pidfd, fd, 0) >= 0:  # pidfd_getfd
        taken.append(fd)
    elif ctypes.get_errno() != errno.EPERM:
        print("pidfd_getfd:", os.strerror(ctypes.get_errno()), file=sys.stderr)
        sys.exit(1)
if taken:
    print("took descriptors", taken, file=sys.stderr)
    sys.exit(1)
PY
}

# Fails unless process $1 holds no descriptor of the root-only file.
expect_no_inherited() {
    local fd
    for fd in /proc/"$1"/fd/*; do
        [ "$(readlink "$fd")" != "$image_dir/root-only" ] || fail "process $1 kept the inherited $fd"
    done
}

: >"$WORK/exit"
exec 7<>"$image_dir/root-only"
launch "$image_dir" env SUDO_UID=65534 SUDO_GID=65534 KVT_CALLERS_OWN=1 "$APP_DIR/kvt" --counters msr
exec 7>&-
window=$(wait_window '^(Fatal error|KORVALENT.*)$')
gui=$(pgrep -P "$APP_PID" -x kvt) || fail "no kvt process"
helper=$(pgrep -P "$gui") || fail "kvt has no helper process"

[ "$(status_field "$gui" Uid)" = "65534 65534 65534 65534" ] || fail "the window runs as $(status_field "$gui" Uid)"
[ "$(status_field "$gui" Gid)" = "65534 65534 65534 65534" ] || fail "the window's group is $(status_field "$gui" Gid)"
for caps in CapInh CapPrm CapEff CapAmb; do
    [ "$(status_field "$gui" $caps)" = 0000000000000000 ] || fail "the window holds $caps $(status_field "$gui" $caps)"
done
[ "$(status_field "$helper" Uid)" = "0 0 0 0" ] || fail "the helper runs as $(status_field "$helper" Uid)"
[ "$(status_field "$helper" CapEff)" != 0000000000000000 ] || fail "the helper holds no capabilities"
echo "window: pid $gui uid 65534, no capabilities; helper: pid $helper uid 0, CapEff $(status_field "$helper" CapEff)"
# Out of reach of the terminal: a session of its own, and Ctrl+C, Ctrl+\ and Ctrl+Z ignored.
[ "$(ps -o sid= -p "$helper" | tr -d ' ')" = "$helper" ] || fail "the helper shares the window's session"
ignored=$((16#$(status_field "$helper" SigIgn)))
for signal in INT QUIT TSTP; do
    number=$(kill -l "$signal")
    (((ignored >> (number - 1)) & 1)) || fail "the helper does not ignore SIG$signal"
done
# The helper is a program of its own, started afresh (exec), not a copy of the window.
helper_exe=$(readlink "/proc/$helper/exe")
[ "$helper_exe" = "$(realpath "$KVT_BINARY_DIR/libexec/kvt/kvt-helper")" ] || fail "the helper runs $helper_exe"
[ "$(tr '\0' ' ' <"/proc/$helper/cmdline")" = "kvt-helper msr " ] || fail "the helper's command line is $(tr '\0' ' ' <"/proc/$helper/cmdline")"
# Nothing of the caller's environment or folder, nor of its descriptors, goes along.
[ "$(tr '\0' '\n' <"/proc/$helper/environ")" = "PATH=/usr/sbin:/usr/bin:/sbin:/bin" ] ||
    fail "the helper was started with the environment $(tr '\0' ' ' <"/proc/$helper/environ")"
[ "$(readlink "/proc/$helper/cwd")" = / ] || fail "the helper works in $(readlink "/proc/$helper/cwd")"
expect_no_inherited "$gui"
expect_no_inherited "$helper"
# The window holds the channel to root: no other process of its user can copy it.
expect_sealed "$gui"

[ -f /run/kvt/services/MSR/image ] || fail "the helper registered no MSR service"
if [ ! -e /proc/modules ]; then
    # No module support: the start counts as done, and user-mode RDPMC is permitted on every core PMU.
    [ "$(cat "$pmus/cpu_core/rdpmc")" = 2 ] || fail "cpu_core/rdpmc is $(cat "$pmus/cpu_core/rdpmc")"
    [ "$(cat "$pmus/cpu_atom/rdpmc")" = 2 ] || fail "cpu_atom/rdpmc is $(cat "$pmus/cpu_atom/rdpmc")"
fi
screenshot "$window" privileges-gate-through-helper

kill -KILL "$gui"
for _ in $(seq 1 100); do
    kill -0 "$helper" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$helper" 2>/dev/null && fail "the helper outlived the program"
APP_PID=""
[ -e /run/kvt/services/MSR ] && fail "the registration stayed after the program was killed"
[ "$(cat "$pmus/cpu_core/rdpmc")" = 1 ] || fail "cpu_core/rdpmc stayed $(cat "$pmus/cpu_core/rdpmc")"
[ "$(cat "$pmus/cpu_atom/rdpmc")" = 1 ] || fail "cpu_atom/rdpmc stayed $(cat "$pmus/cpu_atom/rdpmc")"

# Where there is no image, in a folder the window cannot read either, the helper says so.
mkdir -m 0700 "$image_dir/empty"
: >"$WORK/exit"
launch "$image_dir/empty" env SUDO_UID=65534 SUDO_GID=65534 "$APP_DIR/kvt" --counters msr
box=$(wait_window '^Error$')
expect_box "$box" Error "MSR Driver file not found|Looked for msr.sys in $image_dir/empty (the current folder).|--counters perf counts without a driver image."
press_key "$box" Return
expect_exit 1
[ -e /run/kvt/services/MSR ] && fail "a registration stayed after the missing image"

# Through perf, sudo kvt starts its helper for counting alone. (This machine may have no counters for the
# window to count with; the helper is started before that is known.)
: >"$WORK/exit"
launch "$image_dir" env SUDO_UID=65534 SUDO_GID=65534 "$APP_DIR/kvt" --counters perf
window=$(wait_window '^(Error|KORVALENT.*)$')
gui=$(pgrep -P "$APP_PID" -x kvt) || fail "no kvt process"
helper=$(pgrep -P "$gui") || fail "kvt has no helper process"
[ "$(tr '\0' ' ' <"/proc/$helper/cmdline")" = "kvt-helper perf " ] || fail "the helper's command line is $(tr '\0' ' ' <"/proc/$helper/cmdline")"
if [ "$(xdotool getwindowname "$window")" = Error ]; then
    press_key "$window" Return
    expect_exit 1  # a start-up that failed and said so
else
    close_window "$window"
    expect_exit 0
fi

# A user's kvt asks pkexec for the helper, for the register path's right; without an authorisation it cannot
# open the manager. The stand-in pkexec notes the action pkexec would ask polkit for, from the actions as
# they are installed, and refuses.
# Its files in this test's own /run/kvt, which every user may search.
pkexec_layer=/run/kvt/pkexec
trap 'umount -l /usr/bin 2>/dev/null || true; rm -rf "$image_dir"; cleanup' EXIT
DESTDIR="$WORK/destdir" cmake --install "$KVT_BINARY_DIR" >"$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log" >&2; fail "cmake --install failed"; }
mkdir -p -m 0755 "$pkexec_layer/bin" "$pkexec_layer/work"
install -m 0644 "$WORK/destdir/usr/share/polkit-1/actions/org.kvt.Kvt.policy" "$pkexec_layer/actions.policy"
install -m 0666 /dev/null "$pkexec_layer/asked"
{
    printf '#!/bin/bash\npolicy=%q\nasked=%q\n' "$pkexec_layer/actions.policy" "$pkexec_layer/asked"
    cat <<'PKEXEC'
# pkexec's choice of action: the one whose exec.path is the program and whose exec.argv1, where it has one,
# is the program's first argument; else pkexec's own generic action.
action=$(python3 - "$policy" "$1" "${2-}" <<'PY'
import sys, xml.etree.ElementTree as tree
policy, program, argv1 = sys.argv[1:]
for action in tree.parse(policy).getroot().iter("action"):
    notes = {a.get("key"): a.text for a in action.iter("annotate")}
    wanted = notes.get("org.freedesktop.policykit.exec.argv1")
    if notes.get("org.freedesktop.policykit.exec.path") == program and wanted in (None, argv1):
        print(action.get("id"))
        break
else:
    print("org.freedesktop.policykit.exec")
PY
)
echo "$action $*" >>"$asked"
echo "Not authorized." >&2
exit 127
PKEXEC
} >"$pkexec_layer/bin/pkexec"
chmod 0755 "$pkexec_layer/bin/pkexec"
if mount -t overlay kvt-pkexec \
    -o "lowerdir=/usr/bin,upperdir=$pkexec_layer/bin,workdir=$pkexec_layer/work" /usr/bin; then
    : >"$WORK/exit"
    launch "$image_dir" setpriv --reuid=65534 --regid=65534 --clear-groups "$APP_DIR/kvt" --counters msr
    box=$(wait_window '^Error$')
    user_kvt=$(pgrep -P "$APP_PID" -x kvt) || fail "no kvt process"
    expect_sealed "$user_kvt"
    screenshot "$box" privileges-no-authorisation
    expect_box "$box" Error "Can't open Service Control Manager"
    press_key "$box" Return
    expect_exit 1
    [ -e /run/kvt/services/MSR ] && fail "a registration appeared without authorisation"
    helper_path=$(sed -n 's|.*<annotate key="org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' \
        "$pkexec_layer/actions.policy" | head -n 1)
    [ "$(cat "$pkexec_layer/asked")" = "org.kvt.Kvt.msr $helper_path msr" ] ||
        fail "kvt asked pkexec for: $(cat "$pkexec_layer/asked")"
    umount -l /usr/bin
else
    echo "SKIP: no overlay over /usr/bin here, so no stand-in pkexec: the action kvt asks for is not checked"
fi

# kvt-sim started as root goes on as the user who asked for it, as kvt's window does.
: >"$WORK/exit"
exec 7<>"$image_dir/root-only"
launch "$APP_DIR" env SUDO_UID=65534 SUDO_GID=65534 ./kvt-sim
exec 7>&-
window=$(wait_window '^KORVALENT')
sim=$(pgrep -P "$APP_PID" -x kvt-sim) || fail "no kvt-sim process"
expect_no_inherited "$sim"
[ "$(status_field "$sim" Uid)" = "65534 65534 65534 65534" ] || fail "kvt-sim runs as $(status_field "$sim" Uid)"
[ "$(status_field "$sim" Gid)" = "65534 65534 65534 65534" ] || fail "kvt-sim's group is $(status_field "$sim" Gid)"
[ "$(status_field "$sim" CapEff)" = 0000000000000000 ] || fail "kvt-sim holds CapEff $(status_field "$sim" CapEff)"
close_window "$window"
expect_exit 0
echo "PASS"
