#!/usr/bin/env bash
# scripts/prepare-msr-sys writes only into a folder that nobody but root can change. A user who owns the
# target (or any folder above it) and swaps the script's temporary file for a link while it runs must not
# get a root-owned, world-readable copy over another file: the script refuses such a folder before it
# writes anything.
set -euo pipefail
: "${KVT_SOURCE_DIR:?run through ctest}" "${KVT_BINARY_DIR:?run through ctest}"
script="$KVT_SOURCE_DIR/scripts/prepare-msr-sys"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "SKIP: needs root and setpriv"
    exit 0
fi
source "$(dirname "$0")/../support/root_only_scratch.sh"
scratch=$(root_only_scratch prepare)
attacker=""
trap '[ -n "$attacker" ] && kill "$attacker" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A stand-in for /etc/shadow and a folder that a user (nobody) owns, where the user keeps replacing every
# temporary file of the script with a link to the stand-in.
victim="$scratch/shadow"
printf 'secret\n' >"$victim"
chmod 0600 "$victim"
users="$scratch/users"
mkdir -m 0755 "$users"
chown 65534:65534 "$users"
setpriv --reuid=65534 --regid=65534 --clear-groups bash -c '
    while :; do
        for f in "$1"/.msr.sys.*; do
            [ -e "$f" ] && ln -sfn "$2" "$f.new" 2>/dev/null && mv -fT "$f.new" "$f" 2>/dev/null
        done
    done' race "$users" "$victim" &
attacker=$!

# Each folder the script must refuse, and what it says.
group="$scratch/group"
mkdir -m 0775 "$group"
below="$users/inner"
mkdir -m 0755 "$below"
chown 0:0 "$below"
link="$scratch/link"
ln -s "$users" "$link"
# A path whose first line names a folder only root can change, and whose whole names the user's folder.
mkdir -m 0755 "$scratch/ok"
newline="$scratch/ok"$'\n'"x"
mkdir -m 0755 "$newline"
chown 65534:65534 "$newline"
tab=$scratch/tab$'\t'
mkdir -m 0755 "$tab"
cases=(
    "$newline|holds a control character"
    "$tab|holds a control character"
    "$users|belongs to user 65534"
    "$group|group or others can write"
    "$below|belongs to user 65534"
    "$link|belongs to user 65534"
    "/tmp|group or others can write /tmp"
)
for case in "${cases[@]}"; do
    folder=${case%%|*} expected=${case#*|}
    for _ in 1 2 3; do
        if output=$("$script" "$folder" 2>&1); then
            fail "prepare-msr-sys accepted $folder"
        fi
        [[ $output == *"$expected"* ]] || fail "for $folder: [$output], expected [$expected]"
    done
    [ -e "$folder/msr.sys" ] && fail "prepare-msr-sys wrote into $folder"
done
[ "$(cat "$victim")" = secret ] || fail "the stand-in was overwritten"
[ "$(stat -c '%a' "$victim")" = 600 ] || fail "the stand-in's mode changed"

# A folder only root can change passes the check (whether this machine has an msr module to copy or not).
good="$scratch/good"
mkdir -m 0755 "$good"
if output=$("$script" "$good" 2>&1); then
    [ "$(stat -c '%u %a' "$good/msr.sys")" = "0 644" ] || fail "msr.sys is not root's 0644"
else
    [[ $output == *"no msr module"* || $output == *"built in"* ]] || fail "refused a root-only folder: $output"
fi
echo "PASS"
