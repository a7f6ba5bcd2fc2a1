#!/bin/bash
# Each kernel named runs as vector code in the module: one of the stand-in's AVX2 loops over its
# threads holds packed single-precision arithmetic on 256-bit registers. Fails naming the kernels
# whose loops all stayed scalar.
# check_vector_kernels.sh <objdump> <module file> <kernel>...
set -eu
objdump=$1
module=$2
shift 2
"$objdump" -d -C --no-show-raw-insn "$module" | awk -v kernels="$*" -v module="$module" '
BEGIN {
    count = split(kernels, names, " ")
    for (k = 1; k <= count; ++k) packed[names[k]] = 0
}
/^[0-9a-f]+ <.*>:$/ {
    current = ""
    if (index($0, ">::plain_loops_avx2<") == 0) next
    for (k = 1; k <= count; ++k) {
        # A kernel, or a kernel template of forms: &(name(...)) or &(void name<form>(...)).
        if (index($0, "&(" names[k] "(") || index($0, "&(void " names[k] "<")) current = names[k]
    }
    next
}
current != "" && /\tv(add|sub|mul|div|min|max|sqrt|fmadd[0-9]*)ps[ \t].*%ymm/ { ++packed[current] }
END {
    status = 0
    for (k = 1; k <= count; ++k) {
        if (packed[names[k]] == 0) {
            printf "%s: the loops of %s are not vector code\n", module, names[k]
            status = 1
        } else {
            printf "%s: %d packed 256-bit arithmetic instructions\n", names[k], packed[names[k]]
        }
    }
    exit status
}'
