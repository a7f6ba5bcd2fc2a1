"""Calls that stay sound whatever else the process does: solvers of every kind in threads side
by side, calls that cannot fit in memory or run out of it halfway, a fork while another thread
is inside a call, and Ctrl-C while a call waits for its turn. Each runs in a Python process of
its own, so that a crash or a hang fails the test rather than ends the run."""

import subprocess
import sys
import textwrap

import pytest

# What every script starts with: each solver's arguments for a small call, and the module's own
# call, which hands back the console text of that call alone.
PRELUDE = """
import os, re, resource, signal, sys, threading, time
import numpy as np
import gridflow
from gridflow import _flavours

def module(solver):
    return _flavours.solver_module(solver)

def as_argument(value):
    if isinstance(value, bool):
        return value
    return np.asfortranarray(value, dtype=np.complex128 if np.iscomplexobj(value) else np.float64)

def raw_call(solver, args, nlhs):
    return module(solver).call([as_argument(v) for v in args], nlhs, False, False)

def held(solver):
    return {k: v for k, v in module(solver).record().items() if v} or None

def limit_address_space(headroom):
    pages = int(open("/proc/self/statm").read().split()[0])
    resource.setrlimit(resource.RLIMIT_AS, (pages * os.sysconf("SC_PAGESIZE") + headroom,
                                            resource.RLIM_INFINITY))

def unlimit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

def peaks(n, species=None):
    a = np.zeros((n, n) + ((species,) if species else ())); b = a.copy()
    a[0, 0] = b[-1, 0] = 1
    a[1, 2] = b[2, 1] = 0.5
    return a, b

def matrices(n, ell):
    rho0 = np.zeros((n, n, 3, 3), complex); rho1 = rho0.copy()
    rho0[:, :, 0, 0] = rho1[:, :, 1, 1] = 1 / n**2
    rho0[0, 0, 0, 1] = 0.1j; rho0[0, 0, 1, 0] = -0.1j
    L = np.zeros((3, 3, ell), complex)
    for l in range(ell):
        L[l % 3, (l + 1) % 3, l] = L[(l + 1) % 3, l % 3, l] = 1
    return rho0, rho1, L

def small_calls(n):
    a, b = peaks(n); s0, s1 = peaks(n, 3); m0, m1, L = matrices(n, 2)
    return {
        "plainflow": ((a, b, 0.01, 1.3, 5, 1), 3),
        "fracflow": ((a + 1e-3, b + 1e-3, 0.5, 0.01, 1, 0.1, 5, True, 2), 5),
        "mixflow": ((s0, s1, 1, 1, 1, 1, 0.001, 0.01, 0.5, 5, 1, 1), 4),
        "symflow": ((m0.real, m1.real, L.real, 1, 0.01, 0.01, 0.1, 5, 2, 1), 4),
        "hermflow": ((m0, m1, L, 1, 0.01, 0.01, 0.1, 5, 1, 2), 4),
    }

# A console with the timing figures blanked: the same for every call of a solver.
def console_shape(console):
    return re.sub(r"[-0-9.e+naif]+(s\\.|ms per iteration)$", r"#\\1", console, flags=re.M)

# Each call's outputs, as bytes, and the shape of its console.
def outcome_of(solver, args, nlhs):
    outputs, console, error = raw_call(solver, args, nlhs)
    return ([o.tobytes() for o in outputs] if error is None else error), console_shape(console)
"""


def run_script(body: str, timeout: float = 600) -> str:
    """Runs PRELUDE + body in a new interpreter; its output, after checking that it ended well."""
    script = PRELUDE + textwrap.dedent(body)
    try:
        finished = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                  timeout=timeout)
    except subprocess.TimeoutExpired as stuck:
        pytest.fail(f"the script hung for {timeout} s:\n{stuck.stdout}\n{stuck.stderr}")
    assert finished.returncode == 0, (f"exit status {finished.returncode}\n{finished.stdout}\n"
                                      f"{finished.stderr}")
    return finished.stdout


def test_solvers_of_every_kind_in_threads_side_by_side_keep_their_results_and_console_lines():
    # Before each module had a console stream of its own, they swapped the one std::cout's
    # buffer under each other: heap corruption within a few thousand calls, and lines of one
    # solver in another's console.
    output = run_script("""
        calls = small_calls(32)
        expected = {solver: outcome_of(solver, *call) for solver, call in calls.items()}
        assert all(isinstance(outputs, list) for outputs, _ in expected.values()), expected
        failures = []

        def repeat(solver):
            for _ in range(3000):
                seen = outcome_of(solver, *calls[solver])
                if seen != expected[solver]:
                    failures.append((solver, seen))
                    return

        threads = [threading.Thread(target=repeat, args=(s,)) for s in calls]
        threads.append(threading.Thread(target=lambda: [gridflow.symbolprobe(quiet=True) for _ in range(3000)]))
        for t in threads: t.start()
        for t in threads: t.join()
        assert not failures, failures[:3]
        assert all(held(s) is None for s in calls)
        print("side by side:", len(threads), "threads")
    """)
    assert "side by side: 6 threads" in output


def test_a_call_that_cannot_fit_is_refused_before_it_takes_any_memory():
    # hermflow on 256 x 256 points with 1820 members needs 25.8 GB; the address space is held to
    # 2 GB more than the process has, whatever the machine.
    run_script("""
        rho0, rho1, L = matrices(256, 1820)
        limit_address_space(2 << 30)
        before = int(open("/proc/self/statm").read().split()[1])
        try:
            gridflow.hermflow(rho0, rho1, L, 1, 0.01, 0.01, 0.1, 1, 1, 1, quiet=True)
            raise AssertionError("accepted")
        except MemoryError as refused:
            message = str(refused)
        assert re.fullmatch(r"not enough memory for this call: it needs 25\\.8 GB \\(25837202888 bytes\\), "
                            r"[0-9.]+ GB \\([0-9]+ bytes\\) are available\\.", message), message
        grown = int(open("/proc/self/statm").read().split()[1]) - before
        assert grown * os.sysconf("SC_PAGESIZE") < 64 << 20, f"{grown} pages more resident"
        assert held("hermflow") is None and not module("hermflow").running()
        assert gridflow.hermflow(rho0[:4, :4], rho0[:4, :4], L[:, :, :2], 1, 0.01, 0.01, 0.1, 2, 1, 1,
                                 quiet=True) == 0
    """)


def test_every_way_out_of_a_call_short_of_memory_releases_all_it_took():
    # Under address-space limits from 1 MiB to 256 MiB beyond what the process has, each call
    # either gives the result it gives without a limit or fails for want of memory; either way
    # it leaves nothing held, and once the limit is lifted the same call works.
    output = run_script("""
        calls = small_calls(128)
        expected = {solver: outcome_of(solver, *call)[0] for solver, call in calls.items()}
        gridflow.threads(4)  # the same threads to start in every process
        outcomes = {"result": 0, "out of memory": 0}
        for headroom in [1 << 20, 2 << 20, 4 << 20, 8 << 20, 16 << 20, 32 << 20, 64 << 20, 256 << 20]:
            for solver, (args, nlhs) in calls.items():
                limit_address_space(headroom)
                try:
                    result = getattr(gridflow, solver)(*args, full=True, quiet=True)
                    unlimit_address_space()
                    assert [np.asarray(o).tobytes() for o in result] == expected[solver], solver
                    outcomes["result"] += 1
                except MemoryError:
                    unlimit_address_space()
                    outcomes["out of memory"] += 1
                except gridflow.SolverError as failed:
                    unlimit_address_space()
                    assert re.search("out of memory|allocation failed", failed.console), failed
                    outcomes["out of memory"] += 1
                assert held(solver) is None, (solver, headroom, held(solver))
                assert not module(solver).running()
        for solver, call in calls.items():
            assert outcome_of(solver, *call)[0] == expected[solver], solver
        print(outcomes)
        assert outcomes["result"] > 0 and outcomes["out of memory"] > 0, outcomes
    """)
    print(output)


def test_a_child_forked_while_another_thread_is_inside_a_call_calls_the_solver():
    run_script("""
        a, b = peaks(256)
        small, small_end = peaks(8)
        reference = gridflow.plainflow(small, small_end, 0.01, 1.3, 20, 1, quiet=True)
        worker = threading.Thread(target=lambda: gridflow.plainflow(a, b, 0.01, 1.3, 30000, 1, quiet=True))
        worker.start()
        while not module("plainflow").running(): time.sleep(0.001)
        child = os.fork()
        if child == 0:
            ok = gridflow.plainflow(small, small_end, 0.01, 1.3, 20, 1, quiet=True) == reference
            os._exit(0 if ok else 1)
        during = module("plainflow").running()
        deadline = time.monotonic() + 120
        while (ended := os.waitpid(child, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        if ended[0] == 0:
            os.kill(child, signal.SIGKILL)
            raise AssertionError("the child's call never returned")
        worker.join()
        assert during, "the call had ended before the fork"
        assert os.waitstatus_to_exitcode(ended[1]) == 0, "the child's call failed"
    """)


def test_ctrl_c_ends_a_call_that_waits_for_another_threads_call_of_the_same_solver():
    # The KeyboardInterrupt comes while the other thread's call still runs, not after it.
    run_script("""
        a, b = peaks(256)
        small, small_end = peaks(8)
        worker = threading.Thread(target=lambda: gridflow.plainflow(a, b, 0.01, 1.3, 100000, 1, quiet=True))
        worker.start()
        while not module("plainflow").running(): time.sleep(0.001)
        threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        try:
            gridflow.plainflow(small, small_end, 0.01, 1.3, 20, 1, quiet=True)
            raise AssertionError("no KeyboardInterrupt")
        except KeyboardInterrupt:
            still_running = module("plainflow").running()
        worker.join()
        assert still_running, "Ctrl-C came only after the other thread's call"
        assert held("plainflow") is None
        assert gridflow.plainflow(small, small_end, 0.01, 1.3, 20, 1, quiet=True) > 0
    """)
