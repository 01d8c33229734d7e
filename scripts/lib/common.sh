# Shared by scripts/run and scripts/test: the Debian packages KVT needs, installed only when missing.
# shellcheck shell=bash

KVT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

KVT_BUILD_PACKAGES=(cmake make g++ pkg-config qt6-base-dev libgl-dev libx11-dev libxcb1-dev libjpeg62-turbo-dev liblzma-dev
                    fonts-liberation)
# The Debian package: CPack's DEB generator computes the dependencies with dpkg-shlibdeps (and file).
KVT_PACKAGE_PACKAGES=(dpkg-dev file lintian)
KVT_TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev python3 xvfb xauth xdotool x11-utils xclip
                   imagemagick xz-utils procps gnuplot-nox desktop-file-utils appstream mandoc man-db
                   fonts-dejavu-core prometheus
                   "${KVT_PACKAGE_PACKAGES[@]}")

kvt_install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
