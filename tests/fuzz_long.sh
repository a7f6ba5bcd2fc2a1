#!/bin/bash
# The long fuzz run: every module called with random arguments in an Octave session of its own,
# 50,000 calls each unless told otherwise. A crash names its call in the module's log.
#   tests/fuzz_long.sh [calls] [seed] [binary dir]
set -euo pipefail
calls=${1:-50000}
seed=${2:-2}
build=$(cd "${3:-build/cpu}" && pwd)
here=$(cd "$(dirname "$0")/octave" && pwd)
status=0
for module in plainflow fracflow mixflow symflow hermflow symbolprobe; do
    log="$build/fuzz_long_$module.log"
    if ! octave --no-gui --norc --no-history --quiet --eval \
            "addpath('$build/mex', '$here'); fuzz_test('$module', $calls, $seed, '$log')" 2>&1 |
            { grep -v "^error: ignoring const execution_exception" || true; }; then
        echo "$module: failed; its last call is the last line of $log"
        status=1
    fi
done
exit $status
