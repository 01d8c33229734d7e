#!/usr/bin/env bash
# kvt started as root keeps root only in its helper, a fresh kvt-helper program: the window runs as the user
# who asked for it, with no capabilities, and still reaches the processor gate through the helper with
# stand-in msr devices, started in a folder only root can read (the helper, not the window, tests the image
# there). Killed outright, it leaves nothing behind: the helper removes the registration and restores every
# rdpmc setting. Started as a user whom nobody authorises, kvt says it cannot open the service manager.
# Either way the window is undumpable, so no other process of the user can take its channel. kvt-sim under
# sudo runs as the user too.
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

: >"$WORK/exit"
launch "$image_dir" env SUDO_UID=65534 SUDO_GID=65534 "$APP_DIR/kvt" --counters msr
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
[ "$(tr '\0' ' ' <"/proc/$helper/cmdline")" = "kvt-helper " ] || fail "the helper's command line is $(tr '\0' ' ' <"/proc/$helper/cmdline")"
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

# A user's kvt asks for the helper through pkexec; without an authorisation it cannot open the manager.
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

# kvt-sim started as root goes on as the user who asked for it, as kvt's window does.
: >"$WORK/exit"
launch "$APP_DIR" env SUDO_UID=65534 SUDO_GID=65534 ./kvt-sim
window=$(wait_window '^KORVALENT')
sim=$(pgrep -P "$APP_PID" -x kvt-sim) || fail "no kvt-sim process"
[ "$(status_field "$sim" Uid)" = "65534 65534 65534 65534" ] || fail "kvt-sim runs as $(status_field "$sim" Uid)"
[ "$(status_field "$sim" Gid)" = "65534 65534 65534 65534" ] || fail "kvt-sim's group is $(status_field "$sim" Gid)"
[ "$(status_field "$sim" CapEff)" = 0000000000000000 ] || fail "kvt-sim holds CapEff $(status_field "$sim" CapEff)"
close_window "$window"
expect_exit 0
echo "PASS"
