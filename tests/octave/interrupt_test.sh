#!/bin/bash
# Ctrl-C in a real Octave session: every solver, started on a call that would run for hours,
# gets a SIGINT once it iterates. The call must end within a few seconds, back at the prompt
# with the session's variables intact, holding no memory it took (what the process holds from
# malloc, where the CPU flavour's device buffers come from too), and the module must give the
# same result as before on its next call. Then a SIGTERM during a call must end Octave within
# a few seconds.
# interrupt_test.sh <octave> <module folder> <test folder> <tools folder>
set -u
octave=$1
modules=$2
tests=$3
tools=$4
bound=5  # seconds from the signal to the prompt; one iteration and the release take far less

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${session:-}" ] && kill -KILL "$session" 2>/dev/null' EXIT
cd "$work"
mkfifo commands
exec 3<>commands

"$octave" --no-gui --norc --no-history --quiet --interactive --no-line-editing \
    <commands >output 2>&1 &
session=$!

say() { printf '%s\n' "$*" >&3; }
# Waits for a line of the session's output that matches the pattern, appearing after line skip.
await() {
    local pattern=$1 skip=$2
    for _ in $(seq 1 600); do
        if tail -n +"$((skip + 1))" output | grep -q -- "$pattern"; then return 0; fi
        if ! kill -0 "$session" 2>/dev/null; then return 1; fi
        sleep 0.1
    done
    return 1
}
# Waits until the session has spent the given seconds of processor time from now on.
processor_ticks() { awk '{ print $14 + $15 }' "/proc/$session/stat"; }
await_processor_time() {
    local start goal
    start=$(processor_ticks)
    goal=$(awk -v s="$start" -v t="$1" -v hz="$(getconf CLK_TCK)" 'BEGIN { print s + t * hz }')
    for _ in $(seq 1 600); do
        awk -v now="$(processor_ticks)" -v g="$goal" 'BEGIN { exit !(now >= g) }' && return 0
        sleep 0.1
    done
    return 1
}
fail() {
    echo "FAILED: $*"
    echo "--- session output:"
    grep -v "^iteration" output | tail -n 60
    exit 1
}

say "addpath('$modules', '$tests', '$tools'); sigterm_dumps_octave_core(false); sighup_dumps_octave_core(false);"
say "kept = magic(4); failures = 0;"
say "[p0, p1] = unit_peak_densities(256); [s0, s1] = species_densities(64);"
say "[m0, m1, L] = matrix_densities(64, false); [h0, h1, K] = matrix_densities(64, true);"

calls=(
    "plainflow:plainflow(p0, p1, 1e-5, 0.5, ITER, 1)"
    "fracflow:fracflow(p0, p1, 100, 1e-4, 1, 0.1, ITER, true, 1)"
    "mixflow:mixflow(s0, s1, 1, 2, 1, 1, 0.01, 0.1, 0.1, ITER, 1, 1)"
    "symflow:symflow(m0, m1, L, 1, 0.01, 0.01, 0.1, ITER, 1, 1)"
    "hermflow:hermflow(h0, h1, K, 1, 0.01, 0.01, 0.1, ITER, 1, 1)"
)
# Starts the long call of the module, interrupts it once it iterates, and checks the time to
# the prompt.
interrupt() {
    local name=$1 long=$2 lines sent back taken
    lines=$(wc -l <output)
    say "printf('calling $name\n'); fflush(stdout); d = $long;"
    await "calling $name" "$lines" || fail "$name: the session did not reach the call"
    # Octave shows a module's lines only when the call ends: the call is known to iterate once
    # the session has spent half a second of processor time in it.
    await_processor_time 0.5 || fail "$name: the call did not run"
    sent=$(date +%s.%N)
    kill -INT "$session"
    say "printf('back at %.3f\n', time()); fflush(stdout);"
    await "back at" "$lines" || fail "$name: no prompt after the interrupt"
    # What the session printed from the call on.
    local call_output
    call_output=$(awk -v m="calling $name" 'index($0, m) { text = "" } { text = text $0 "\n" } END { printf "%s", text }' output)
    grep -q "starting iteration" <<<"$call_output" || fail "$name: the interrupt came before the call iterated"
    grep -q "Total runtime" <<<"$call_output" && fail "$name: the call ran to its end"
    back=$(sed -n 's/.*back at \([0-9.]*\).*/\1/p' <<<"$call_output" | head -n 1)
    taken=$(awk -v a="$sent" -v b="$back" 'BEGIN { printf "%.2f", b - a }')
    echo "$name: back at the prompt $taken s after SIGINT"
    awk -v t="$taken" -v b="$bound" 'BEGIN { exit !(t <= b) }' || fail "$name: $taken s from SIGINT to the prompt"
}

# Memory is compared between two interrupted calls, so that what the first call of a session
# sets up for good (the CPU flavour's worker threads) counts in neither figure.
for entry in "${calls[@]}"; do
    name=${entry%%:*}
    call=${entry#*:}
    short=${call//ITER/3}
    long=${call//ITER/1e9}
    say "first = $short;"
    interrupt "$name" "$long"
    say "before = heap_in_use();"
    interrupt "$name" "$long"
    lines=$(wc -l <output)
    say "grown = heap_in_use() - before; again = $short;"
    say "if ~isequal(kept, magic(4)) || exist('d', 'var'), printf('FAIL $name: the session lost its variables or kept an output\n'); failures++; end"
    say "if grown > 65536, printf('FAIL $name: %d bytes from malloc kept after the interrupt\n', grown); failures++; end"
    say "if ~isequal(first, again), printf('FAIL $name: the call after the interrupt differs\n'); failures++; end"
    say "printf('checked $name: %d bytes from malloc kept\n', grown); fflush(stdout);"
    await "checked $name" "$lines" || fail "$name: the checks after the interrupt did not run"
    grep -o "checked $name.*" output | tail -n 1
done
lines=$(wc -l <output)
say "printf('failures %d\n', failures); fflush(stdout);"
await "failures" "$lines" || fail "no summary"
grep -q "^FAIL\|failures [1-9]" output && fail "checks after an interrupt"

# SIGTERM during a call ends the session.
lines=$(wc -l <output)
say "printf('calling for SIGTERM\n'); fflush(stdout); d = plainflow(p0, p1, 1e-5, 0.5, 1e9, 1);"
await "calling for SIGTERM" "$lines" || fail "the session did not reach the call for SIGTERM"
await_processor_time 0.5 || fail "the call for SIGTERM did not run"
kill -TERM "$session"
for _ in $(seq 1 "$((bound * 10))"); do
    kill -0 "$session" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$session" 2>/dev/null && fail "Octave still runs $bound s after SIGTERM"
session=
echo "every solver stopped on SIGINT and released what it held; SIGTERM ended Octave"
