# A scratch folder that root alone can change, as kvt's module loader and scripts/prepare-msr-sys demand of
# every folder above a driver image. The build folder serves when every folder on its path is root's alone;
# a checkout below the world-writable /tmp is not, and then /var/lib/kvt-tests serves.
# shellcheck shell=bash

# root_only_scratch NAME: creates NAME-XXXXXX (mode 0755) there and prints its path.
root_only_scratch() {
    local base dir mode
    base=$(realpath "${KVT_BINARY_DIR:?run through ctest}")
    dir=$base
    while :; do
        mode=$(stat -c %a "$dir")
        if [ "$(stat -c %u "$dir")" != 0 ] || [ $((8#$mode & 8#022)) -ne 0 ]; then
            base=/var/lib/kvt-tests
            mkdir -p -m 0755 "$base"
            break
        fi
        [ "$dir" = / ] && break
        dir=$(dirname "$dir")
    done
    dir=$(mktemp -d "$base/$1-XXXXXX")
    chmod 0755 "$dir"
    echo "$dir"
}
