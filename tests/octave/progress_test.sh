#!/bin/bash
# A long call in an Octave session on a terminal (a pseudo-terminal from script) draws its
# progress line on standard error in place and wipes it before it prints its results; the same
# call with standard error not a terminal draws nothing.
# progress_test.sh <octave> <module folder>
set -u
octave=$1
modules=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A call of some ten seconds on this machine, as a short one measures it: long past the first
# second, from which on the line is drawn, even on a machine several times faster by then.
cat > long_call.m <<'OCTAVE'
addpath(getenv('GRIDFLOW_MODULES'));
rho = ones(64) / 64^2;
evalc('d = plainflow(rho, rho, 0.01, 0.01, 2000, 1);');  % the module loaded, its threads started
tic; evalc('d = plainflow(rho, rho, 0.01, 0.01, 2000, 1);'); per_iteration = toc / 2000;
count = max(2000, round(10 / per_iteration));
d = plainflow(rho, rho, 0.01, 0.01, count, 1);
printf('ran %d\n', count);
OCTAVE
# A script file rather than an exported function: script runs its command through $SHELL, which
# may be a shell that drops exported functions from the environment.
printf '#!/bin/bash\nGRIDFLOW_MODULES=%q exec %q --no-gui --norc --no-history --quiet long_call.m\n' \
    "$modules" "$octave" > run.sh
chmod +x run.sh

SHELL=/bin/sh script -qfec ./run.sh /dev/null > terminal.txt 2>&1 || { cat terminal.txt; exit 1; }
./run.sh > piped.txt 2> piped_errors.txt || { cat piped.txt piped_errors.txt; exit 1; }

count=$(sed -n 's/^ran \([0-9]*\).*/\1/p' piped.txt)
tr '\r' '\n' < terminal.txt > lines.txt
if ! grep -Eq "^plainflow: [0-9]+ of [0-9]+ iterations \([0-9]+ %\)$" lines.txt; then
    echo "no progress line on the terminal:"; cat -A terminal.txt | head -40; exit 1
fi
# Wiped: spaces over the line, then the results.
if ! grep -A3 "iterations (" lines.txt | grep -q "^ \{160\}$"; then
    echo "the progress line was not wiped:"; cat -A terminal.txt | head -40; exit 1
fi
if ! grep -q "Total runtime" lines.txt; then echo "no results after the progress"; exit 1; fi
if [ -s piped_errors.txt ] || grep -q "iterations (" piped.txt; then
    echo "progress where standard error is no terminal:"; cat piped.txt piped_errors.txt; exit 1
fi
[ -n "$count" ] || { echo "the session did not finish"; cat piped.txt; exit 1; }
echo "progress drawn and wiped on the terminal, none off it ($count iterations)"
