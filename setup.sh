#!/usr/bin/env bash
# Set-up on a Debian machine, from a fresh clone:
#   ./setup.sh demo   installs what is missing, builds the CPU flavour and runs the demo
#   ./setup.sh test   installs what is missing, builds the CPU flavour, its sanitizer build, its
#                     Windows build (MinGW-w64; tests under Wine) and, where nvcc is found, the
#                     GPU flavour, and runs every test
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev libbenchmark-dev libboost-context-dev
          octave liboctave-dev octave-parallel gnuplot-nox valgrind liblemon-dev
          g++-mingw-w64-x86-64-posix googletest wine wine64)

install_missing() {
    local missing=() package
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

find_nvcc() {
    command -v nvcc 2>/dev/null && return 0
    [ -x /usr/local/cuda/bin/nvcc ] && echo /usr/local/cuda/bin/nvcc
}

flavour() {
    local preset=$1
    shift
    cmake --preset "$preset" "$@"
    cmake --build --preset "$preset"
}

case "${1:-}" in
demo)
    install_missing
    flavour cpu
    octave-cli --no-gui --norc --quiet --eval \
        "addpath('$PWD/build/cpu/mex', '$PWD/examples'); plainflow_example"
    ;;
test)
    install_missing
    flavour cpu
    ctest --preset cpu
    flavour asan
    ctest --preset asan
    flavour windows
    ctest --preset windows
    if nvcc=$(find_nvcc); then
        flavour cuda -DCMAKE_CUDA_COMPILER="$nvcc"
        ctest --preset cuda
    else
        echo "nvcc not found: the GPU flavour is not built"
    fi
    ;;
*)
    echo "usage: $0 demo | test" >&2
    exit 2
    ;;
esac
