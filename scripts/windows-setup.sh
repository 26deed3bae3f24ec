# Shared by the windows-*.sh scripts (sourced, not run): installs what the
# 32-bit Windows build needs and is missing, and configures the build.
#
#   windows_install compiler            the i686 MinGW-w64 compilers, CMake
#   windows_install compiler wine gtest and Wine (32-bit) and GoogleTest sources
#   windows_configure BUILD_DIR [CMAKE ARGS...]

QVSDM_SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

windows_as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "need root to run: $*" >&2
        return 1
    fi
}

windows_install() {
    local wants=" $* " packages=() foreign=no
    if ! command -v cmake >/dev/null 2>&1; then packages+=(cmake); fi
    if ! command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 ||
       ! command -v i686-w64-mingw32-objdump >/dev/null 2>&1; then
        packages+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686)
    fi
    if [[ "$wants" == *" wine "* ]]; then
        if ! command -v wine >/dev/null 2>&1; then packages+=(wine); fi
        if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed'; then
            packages+=(wine32:i386)
            foreign=yes
        fi
        if ! command -v flock >/dev/null 2>&1; then packages+=(util-linux); fi
    fi
    if [[ "$wants" == *" gtest "* ]] && [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
        packages+=(googletest)
    fi
    [ ${#packages[@]} -eq 0 ] && return 0

    echo "installing: ${packages[*]}"
    if [ "$foreign" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        windows_as_root dpkg --add-architecture i386
    fi
    windows_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    windows_as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${packages[@]}"
}

windows_configure() {
    local build_dir="$1"
    shift
    local generator=()
    if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
        generator=(-G Ninja)
    fi
    cmake -S "$QVSDM_SOURCE_DIR" -B "$build_dir" "${generator[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$QVSDM_SOURCE_DIR/cmake/mingw32-toolchain.cmake" \
        -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
        -DQVSDM_WERROR="${QVSDM_WERROR:-ON}" \
        "$@"
}
