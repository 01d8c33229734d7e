#!/usr/bin/env bash
# The window's executable carries no code of the privileged helper: no helper:: symbol (the request loop,
# the service registry, the module loader), no kernel module call, and no xz library among what it loads.
# $1: the kvt executable.
set -euo pipefail
kvt=${1:?the kvt executable}

symbols=$(nm -C "$kvt")
[ -n "$symbols" ] || { echo "FAIL: nm found no symbols in $kvt" >&2; exit 1; }
grep -q 'platform::' <<<"$symbols" || { echo "FAIL: nm lists no platform:: symbol: is $kvt stripped?" >&2; exit 1; }
if found=$(grep -E 'helper::|finit_module|init_module|delete_module|lzma_' <<<"$symbols"); then
    echo "FAIL: $kvt holds the helper's code:" >&2
    head -n 10 <<<"$found" >&2
    exit 1
fi

needed=$(readelf -d "$kvt" | grep NEEDED)
grep -q 'libc\.so' <<<"$needed" || { echo "FAIL: readelf lists no NEEDED entry for $kvt" >&2; exit 1; }
if grep -q 'liblzma' <<<"$needed"; then
    echo "FAIL: $kvt loads liblzma" >&2
    exit 1
fi
echo "PASS"
