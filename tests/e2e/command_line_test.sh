#!/usr/bin/env bash
# The command line of the three programs, with and without a display: --help and --version answer and end
# with 0, a mistake is named in one line on standard error followed by where the help is, and ends with 2, and without a reachable X server kvt and
# kvt-sim say so in one line and end with 1 (Qt would abort).
source "$(dirname "$0")/lib.sh"
REPLAY="$KVT_BINARY_DIR/tools/replay/kvt-replay"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$KVT_BINARY_DIR/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the build"

# Runs a program with the environment given, from the app folder; $out, $err and $rc hold what it did.
run() {
    (cd "$APP_DIR" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "$@" \
        >"$WORK/out" 2>"$WORK/err") && rc=0 || rc=$?
    out=$(cat "$WORK/out")
    err=$(cat "$WORK/err")
}

expect() {
    local what=$1 want_rc=$2
    [ "$rc" = "$want_rc" ] || fail "$what: exit code $rc, expected $want_rc (stderr: $err)"
}

check_programs() {
    local display_note=$1 program
    for program in ./kvt ./kvt-sim "$REPLAY"; do
        local name
        name=$(basename "$program")
        run "${display_env[@]}" "$program" --help
        expect "$name --help $display_note" 0
        [ -z "$err" ] || fail "$name --help wrote to stderr: $err"
        case "${out%%$'\n'*}" in "Usage: $name [options]"*) ;; *) fail "$name --help: $out" ;; esac
        [[ "$out" == *--version* ]] || fail "$name --help lists no --version"
        run "${display_env[@]}" "$program" --version
        expect "$name --version $display_note" 0
        [ "$out" = "$name $version" ] || fail "$name --version says [$out], expected [$name $version]"
        run "${display_env[@]}" "$program" --no-such-option
        expect "$name --no-such-option $display_note" 2
        [ -z "$out" ] || fail "$name --no-such-option wrote to stdout: $out"
        [[ "$err" == *"no-such-option"*$'\n'"Try '$name --help' for more information." ]] ||
            fail "$name: not one line naming the mistake and where the help is: $err"
        [ "$(printf '%s\n' "$err" | wc -l)" = 2 ] || fail "$name: more than two lines for a mistake: $err"
    done
    for program in ./kvt ./kvt-sim; do
        run "${display_env[@]}" "$program" --help
        flat=$(printf '%s' "$out" | tr '\n' ' ')
        [[ "$flat" == *"msr.sys from the folder it is started in (the current directory)"* ]] ||
            fail "$program --help does not say where msr.sys is"
    done
}

# The manual pages and --help list the same options, both ways: an option added to one and not the other fails.
help_options() {  # the options of --help's option lines: "  -h, --help", "  --log <file>"
    "$1" --help | grep -E '^  -' | sed -E 's/^  //; s/ {2,}.*//; s/ <[a-z]+>//g; s/,//g' | tr ' ' '\n' | sort -u
}
man_options() {  # the options of the page's OPTIONS section: each tagged paragraph's tag
    local page="$KVT_SOURCE_DIR/dist/man/$1.1"
    [ -f "$page" ] || page="$page.in"  # a page that names installed paths is written at install time
    sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | grep -A1 '^\.TP' | grep -v '^\.TP\|^--' |
        grep -oE '\\-(\\-)?[a-z]([a-z-]|\\-)*' | sed 's/\\//g' | sort -u
}
for program in kvt kvt-sim kvt-replay; do
    binary="$APP_DIR/$program"
    [ "$program" = kvt-replay ] && binary=$REPLAY
    listed=$(help_options "$binary")
    documented=$(man_options "$program")
    [ -n "$listed" ] && [ "$listed" = "$documented" ] ||
        fail "$program: --help lists [$(echo $listed)], the manual page [$(echo $documented)]"
done
[ "$(help_options "$APP_DIR/kvt")" = "$(printf '%s\n' --count --counters --cpus --headless --help --interval --json --log --no-os --no-user --processors \
    --record --sensors --serve --version -h -v | sort)" ] ||
    fail "kvt's options are not read from its --help: $(help_options "$APP_DIR/kvt")"
# The help names the processor a run measures and how to choose it.
[[ "$("$APP_DIR/kvt" --help | tr '\n' ' ' | tr -s ' ')" == *"with taskset -c N."* ]] ||
    fail "kvt --help does not say how to choose the processor a run measures"

display_env=()
check_programs "without a display"

for program in kvt kvt-sim; do
    run "./$program"
    expect "$program without DISPLAY" 1
    [ "$err" = "$program: cannot open a window: DISPLAY is not set (no X server to show the window on); $program --headless measures without a window" ] ||
        fail "$program without DISPLAY says: $err"
    run DISPLAY=:139 "./$program"
    expect "$program with an unreachable DISPLAY" 1
    [ "$err" = "$program: cannot open a window: the X server of DISPLAY=:139 cannot be reached; $program --headless measures without a window" ] ||
        fail "$program with an unreachable display says: $err"
done

# A Wayland session without XWayland and without a compositor here: one line and 1, never Qt's abort (134).
# (Without Qt's Wayland plugin the line says so; with it, the compositor cannot be reached.)
mkdir -p "$WORK/runtime" && chmod 0700 "$WORK/runtime"
for program in kvt kvt-sim; do
    run XDG_RUNTIME_DIR="$WORK/runtime" WAYLAND_DISPLAY=wayland-0 "./$program"
    expect "$program with only WAYLAND_DISPLAY" 1
    case "$err" in
    "$program: cannot open a window: Qt's Wayland platform plugin is not installed"*"; $program --headless measures without a window" | \
        "$program: cannot open a window: the Wayland compositor of WAYLAND_DISPLAY=wayland-0 cannot be reached; $program --headless measures without a window") ;;
    *) fail "$program with only WAYLAND_DISPLAY says: $err" ;;
    esac
    [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] || fail "$program: more than one line: $err"
done

# With a display the options still end the program before any window opens.
start_xvfb
display_env=(DISPLAY="$DISPLAY")
check_programs "with a display"
if xdotool search --onlyvisible --name '.' >/dev/null 2>&1; then
    fail "a window opened for an option"
fi

# An X server that goes away between the display check and Qt's own connection: a stand-in display that
# passes one connection (the check's) on to the real server and then is gone. Qt's xcb plugin would abort.
gone=$((200 + RANDOM % 300))
while [ -e "/tmp/.X11-unix/X$gone" ]; do gone=$((gone + 1)); done
python3 - "$gone" "/tmp/.X11-unix/X${DISPLAY#:}" >"$WORK/once.log" 2>&1 <<'PY' &
import os, socket, sys, threading
path = "/tmp/.X11-unix/X" + sys.argv[1]
listener = socket.socket(socket.AF_UNIX)
listener.bind(path)
listener.listen(1)
print("ready", flush=True)
client, _ = listener.accept()
listener.close()
os.unlink(path)
server = socket.socket(socket.AF_UNIX)
server.connect(sys.argv[2])
def pump(a, b):
    while data := a.recv(65536):
        b.sendall(data)
    b.shutdown(socket.SHUT_WR)
threading.Thread(target=pump, args=(server, client), daemon=True).start()
pump(client, server)
PY
for _ in $(seq 1 50); do grep -q ready "$WORK/once.log" && break; sleep 0.1; done
run DISPLAY=":$gone" ./kvt-sim
expect "kvt-sim with an X server gone after the check" 1
[ "$err" = "kvt-sim: cannot open a window: the X server of DISPLAY=:$gone cannot be reached; kvt-sim --headless measures without a window" ] ||
    fail "kvt-sim with an X server gone after the check says: $err"

# A Wayland session with XWayland: the window opens on the X server, centred as it asks.
launch "$APP_DIR" env XDG_RUNTIME_DIR="$WORK/runtime" WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland ./kvt-sim
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
close_window "$main"
expect_exit 0
echo "PASS"
