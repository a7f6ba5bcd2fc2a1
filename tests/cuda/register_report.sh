#!/bin/bash
# The compiler's resource report of every kernel of the modules, for every architecture built:
# registers, spills and the occupancy they allow in blocks of 256 threads. Fails on any spill.
# register_report.sh <nvcc> <project root> <architectures as CMake lists them, 75-real;80;...> <module>...
set -eu
nvcc=$1
root=$2
IFS=';' read -r -a architectures <<< "$3"
shift 3
codes=()
for arch in "${architectures[@]%%-*}"; do codes+=("--generate-code=arch=compute_$arch,code=sm_$arch"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-12s %-44s %-7s %9s %13s %10s\n' module kernel arch registers "spills (B)" occupancy
status=0
for module in "$@"; do
    "$nvcc" -I"$root" -I"$root/platform/mex_interface/include" -O3 -DNDEBUG "${codes[@]}" \
        --fmad=false --prec-div=true --prec-sqrt=true --ftz=false -std=c++11 -Xptxas -v \
        -x cu -c "$root/$module/$module.cu" -o "$work/$module.o" > "$work/$module.log" 2>&1 \
        || { cat "$work/$module.log"; exit 1; }
    # ptxas reports each entry function, then its stack and spills, then its registers.
    awk -v module="$module" '
        /Compiling entry function/ {
            match($0, /function \047[^\047]*\047/); kernel = substr($0, RSTART + 10, RLENGTH - 11)
            match($0, /for \047sm_[0-9]+/); arch = substr($0, RSTART + 8, RLENGTH - 8)
        }
        /bytes spill stores/ {
            match($0, /[0-9]+ bytes spill stores/); stores = substr($0, RSTART, RLENGTH) + 0
            match($0, /[0-9]+ bytes spill loads/); loads = substr($0, RSTART, RLENGTH) + 0 }
        /Used [0-9]+ registers/ {
            match($0, /Used [0-9]+/); registers = substr($0, RSTART + 5, RLENGTH - 5) + 0
            print module, kernel, arch, registers, stores + loads
        }' "$work/$module.log" > "$work/$module.table"
    while read -r name kernel arch registers spills; do
        threads=2048
        case $arch in 75) threads=1024 ;; 86|89|120) threads=1536 ;; esac
        # Registers go to warps in units of 256; a block of 256 threads is 8 warps.
        per_warp=$(( (registers * 32 + 255) / 256 * 256 ))
        by_registers=$(( 65536 / (per_warp * 8) ))
        by_threads=$(( threads / 256 ))
        blocks=$(( by_registers < by_threads ? by_registers : by_threads ))
        printf '%-12s %-44s sm_%-4s %9d %13d %9d%%\n' "$name" "$(echo "$kernel" | c++filt | sed 's/(.*//')" \
            "$arch" "$registers" "$spills" $(( 100 * blocks * 256 / threads ))
        if [ "$spills" -ne 0 ]; then status=1; fi
    done < "$work/$module.table"
done
[ $status -eq 0 ] || echo "kernels above spill registers"
exit $status
