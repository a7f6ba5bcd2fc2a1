#!/usr/bin/env bash
# Set-up on a Debian machine, from a fresh clone:
#   ./setup.sh demo   installs what is missing, builds the CPU flavour and runs the demo
#   ./setup.sh test   installs what is missing, builds the CPU flavour, the Python package (in a
#                     virtual environment, build/python-venv), the CPU flavour's sanitizer build,
#                     its Windows build (MinGW-w64; tests under Wine) and, where nvcc is found,
#                     the GPU flavour, and runs every test
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev libbenchmark-dev libboost-context-dev
          octave liboctave-dev octave-parallel gnuplot-nox valgrind liblemon-dev
          g++-mingw-w64-x86-64-posix googletest wine wine64 python3-dev python3-venv)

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

# pip install . from this folder into a fresh virtual environment, as a user installs it (its
# build tools come from PyPI), then the package's tests, against the Octave modules of build/cpu.
python_package() {
    local venv=build/python-venv
    python3 -m venv --clear "$venv"
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q ".[test]"
    GRIDFLOW_OCTAVE_MODULES="$PWD/build/cpu/mex" "$venv/bin/python" -m pytest -q -p no:cacheprovider \
        tests/python --doctest-modules --pyargs gridflow
}

case "${1:-}" in
demo)
    install_missing
    flavour cpu
    octave-cli --no-gui --norc --no-history --quiet --eval \
        "addpath('$PWD/build/cpu/mex', '$PWD/examples'); plainflow_example"
    ;;
test)
    install_missing
    flavour cpu
    ctest --preset cpu
    python_package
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
