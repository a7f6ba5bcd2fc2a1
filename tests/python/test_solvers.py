"""The solvers from Python: arguments, outputs, refusals, console, flavours, threads, the GIL
and Ctrl-C."""

import os
import pickle
import signal
import subprocess
import sys
import textwrap
import threading
import time
from decimal import Decimal

import numpy as np
import pytest

import gridflow
from gridflow import _flavours

INT_RANGE = "must be finite and within the int range (-2147483648 to 2147483647 after truncation)."


def peaks(n, first, second):
    rho0 = np.zeros((n, n))
    rho1 = np.zeros((n, n))
    rho0[first] = 1
    rho1[second] = 1
    return rho0, rho1


def matrices(n, complex_values=False):
    kind = complex if complex_values else float
    rho0 = np.zeros((n, n, 3, 3), kind)
    rho1 = np.zeros((n, n, 3, 3), kind)
    rho0[0, 0] = np.eye(3)
    rho1[n - 1, n - 1] = np.diag([2.0, 0.5, 0.5])
    L = np.zeros((3, 3, 2), kind)
    L[0, 1, 0] = L[1, 0, 0] = 1
    L[0, 2, 1] = L[2, 0, 1] = 1
    return rho0, rho1, L


def held():
    """What every loaded solver's host and runtime hold between calls."""
    return {module.__name__: module.record() for module in _flavours.loaded_modules()
            if module.__name__.startswith("gridflow._cpu")}


def expect_nothing_held():
    for name, record in held().items():
        assert all(count == 0 for count in record.values()), f"{name} holds {record}"


ONES4 = np.full((4, 4), 1 / 16)
ONES32 = np.ones((32, 32))
SPECIES = np.ones((4, 4, 3))
RHO0, RHO1, MEMBERS = matrices(2)

REFUSALS = [
    ("plainflow", (np.ones((4, 3)), ONES4, 1, 1, 1, 1), "rho0 must be a real n x n double matrix."),
    ("plainflow", (ONES4 * 1j, ONES4, 1, 1, 1, 1), "rho0 must be a real n x n double matrix."),
    ("plainflow", (ONES4, np.ones((4, 2)), 1, 1, 1, 1), "rho1 must be a real double array of the size of rho0."),
    ("plainflow", (np.ones((3, 3)), np.ones((3, 3)), 1, 1, 1, 1), "n has to be a power of 2"),
    ("plainflow", (ONES4, ONES4, np.array([]), 1, 1, 1), "mu must be a real double scalar."),
    ("plainflow", (ONES4, ONES4, 1, 1j, 1, 1), "tau must be a real double scalar."),
    ("plainflow", (ONES4, ONES4, 1, 1, np.inf, 1), "maxIter " + INT_RANGE),
    # An int beyond 64 bits reaches the module as the double it is.
    ("plainflow", (ONES4, ONES4, 1, 1, 2 ** 70, 1), "maxIter " + INT_RANGE),
    ("plainflow", (ONES4, ONES4, 1, 1, 1, 2.0 ** 31), "normType " + INT_RANGE),
    ("fracflow", (ONES32, ONES32, 1, 1, np.nan, 1, 1, True, 1), "nu " + INT_RANGE),
    ("fracflow", (ONES32, ONES32, [], 1, 1, 1, 1, True, 1), "mass must be a real double scalar."),
    ("mixflow", (ONES4, ONES4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), "rho0 must be a real n x n x 3 double array."),
    ("mixflow", (SPECIES, SPECIES, 1j, 1, 1, 1, 1, 1, 1, 1, 1, 1), "c_c12 must be a real double scalar."),
    ("mixflow", (SPECIES, SPECIES, 1, 1, 1, 1, 1, 1, 1, 1, 1, -np.inf), "normTypeW " + INT_RANGE),
    ("symflow", (RHO0, RHO1, np.eye(3), 1, 1, 1, 1, 1, 1, 1), "L must be 3x3xell."),
    ("symflow", (RHO0, RHO1, MEMBERS * 1j, 1, 1, 1, 1, 1, 1, 1), "L must be a real double array."),
    ("symflow", (RHO0[..., 0], RHO1, MEMBERS, 1, 1, 1, 1, 1, 1, 1), "rho0 must be a real n x n x 3 x 3 double array."),
    ("hermflow", (RHO0, RHO1[:1], MEMBERS, 1, 1, 1, 1, 1, 1, 1), "rho1 must be a double array of the size of rho0."),
    ("hermflow", (RHO0, RHO1, MEMBERS, [], 1, 1, 1, 1, 1, 1), "lambda must be a real double scalar."),
]


@pytest.mark.parametrize("solver, arguments, message", REFUSALS,
                         ids=[f"{solver}:{message[:24]}" for solver, _, message in REFUSALS])
@pytest.mark.parametrize("full", [False, True])
def test_refusals_raise_the_modules_messages_and_leave_nothing(solver, arguments, message, full):
    with pytest.raises(ValueError) as refused:
        getattr(gridflow, solver)(*arguments, full=full, quiet=True)
    assert str(refused.value) == message
    expect_nothing_held()


# symflow's norm 3 runs its iterations, then has no norm for dist, as its help says.
ASSERTIONS = [
    ("symflow", (RHO0, RHO1, MEMBERS, 1, 1, 1, 1, 3, 3, 1), "false"),
]


@pytest.mark.parametrize("solver, arguments, condition", ASSERTIONS, ids=[a[0] for a in ASSERTIONS])
def test_assertions_raise_the_report_with_what_the_module_printed(solver, arguments, condition):
    with pytest.raises(gridflow.SolverError) as failed:
        getattr(gridflow, solver)(*arguments, quiet=True)
    assert isinstance(failed.value, RuntimeError)
    report = str(failed.value)
    assert report.startswith(f"Assertion failed: {condition}, at line ")
    assert failed.value.console.rstrip() in report
    sent = pickle.loads(pickle.dumps(failed.value))
    assert (type(sent), str(sent), sent.console) == (gridflow.SolverError, report, failed.value.console)
    expect_nothing_held()


def masked(value, mask):
    return np.ma.masked_array(value, mask=mask)


ONE_MASKED = masked(ONES4, np.eye(4, dtype=bool))
SQUARES16 = np.ones((16, 16))

# What the module would take by its first element, or end in its assertion over, or could not
# take at all: refused before the call, naming the solver and the argument.
FRONT_END_REFUSALS = [
    ("plainflow", (ONES4, ONES4, [0.01, 5], 1, 1, 1), "plainflow: mu is one number, not an array of 2"),
    ("plainflow", (ONES4, ONES4, 1, 1, [100, 1e300], 1), "plainflow: max_iter is one number, not an array of 2"),
    ("plainflow", (ONES4, ONES4, 1, 1, memoryview(b"abcd"), 1), "plainflow: max_iter is one number, not an array of 4"),
    ("plainflow", (ONES4, ONES4, 1, masked(1.3, True), 1, 1),
     "plainflow: tau has masked elements: fill them in (numpy.ma.filled) first"),
    ("plainflow", (ONE_MASKED, ONES4, 1, 1, 1, 1),
     "plainflow: rho0 has masked elements: fill them in (numpy.ma.filled) first"),
    ("plainflow", (ONES4, ONES4, 1, 1, None, 1), "plainflow: max_iter is a number or an array of numbers, not NoneType"),
    ("plainflow", (ONES4, ONES4, 1, 1, 1, "l1"), "plainflow: norm is a number or an array of numbers, not str"),
    ("plainflow", (ONES4, ONES4, Decimal("0.01"), 1, 1, 1), "plainflow: mu is a number or an array of numbers, not Decimal"),
    ("plainflow", (ONES4, ONES4, 2 ** 1100, 1, 1, 1), "plainflow: mu is beyond the range of a double"),
    ("plainflow", (np.full((4, 4), "a"), ONES4, 1, 1, 1, 1), "plainflow: rho0 is a number or an array of numbers, not an array of <U1"),
    ("plainflow", (ONES4, ONES4, 1, 1, 1, 3), "plainflow: norm is 1 or 2, not 3"),
    ("plainflow", (ONES4, ONES4, 1, 1, 0, 0.5), "plainflow: norm is 1 or 2, not 0.5"),
    ("fracflow", (ONES32, ONES32, 1, 1, 1, 1, 1, True, -1), "fracflow: norm is 1 or 2, not -1"),
    ("fracflow", (ONES32, ONES32, 1, 1, 1, 1, 1, [True, True], 1), "fracflow: warm_start is one number, not an array of 2"),
    ("fracflow", (SQUARES16, SQUARES16, 1, 1, 1, 1, 1, True, 1),
     "fracflow: rho0 is n x n with n a power of 2 from 32 to 4096, not 16 x 16"),
    ("mixflow", (SPECIES, SPECIES, 1, 1, 1, 1, 1, 1, 1, 1, 7, 1), "mixflow: norm is 1, 2 or 3, not 7"),
    ("mixflow", (SPECIES, SPECIES, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3), "mixflow: norm_w is 1 or 2, not 3"),
    ("mixflow", (SPECIES, SPECIES, 1, 1, [1, 1], 1, 1, 1, 1, 1, 1, 1), "mixflow: c13 is one number, not an array of 2"),
    ("symflow", (RHO0, RHO1, MEMBERS, 1, 1, 1, 1, 1, 4, 1), "symflow: norm is 1, 2 or 3, not 4"),
    ("symflow", (RHO0, RHO1, MEMBERS, 1, 1, 1, 1, 1, 1, 0), "symflow: norm_w is 1, 2 or 3, not 0"),
    ("hermflow", (RHO0, RHO1, MEMBERS, 1, 1, 1, 1, 1, 3, 1), "hermflow: norm is 1 or 2, not 3"),
    ("hermflow", (RHO0, RHO1, MEMBERS, 1, 1, 1, 1, 1, 1, 3), "hermflow: norm_w is 1 or 2, not 3"),
    ("hermflow", (RHO0, RHO1, MEMBERS, [1, 2], 1, 1, 1, 1, 1, 1), "hermflow: lam is one number, not an array of 2"),
]


@pytest.mark.parametrize("solver, arguments, message", FRONT_END_REFUSALS,
                         ids=[message for _, _, message in FRONT_END_REFUSALS])
def test_the_front_end_refuses_what_the_module_would_misread(solver, arguments, message):
    with pytest.raises(ValueError) as refused:
        getattr(gridflow, solver)(*arguments, quiet=True)
    assert str(refused.value) == message
    expect_nothing_held()


def test_an_array_numpy_cannot_make_is_refused_naming_it():
    with pytest.raises(ValueError, match=r"^plainflow: rho1 is a number or an array of numbers \("):
        gridflow.plainflow(ONES4, [[1, 2], [3]], 1, 1, 1, 1, quiet=True)


@pytest.mark.parametrize("error, raised", [
    ((False, "gridflow:outOfMemory", "not enough memory for this call: it needs 1.6 GB (1610612736 bytes), "
                                     "1.1 GB (1073741824 bytes) are available."), MemoryError),
    ((False, "MATLAB:nomem", "Out of memory."), MemoryError),
    ((False, "error:error", "rho0 must be a real n x n double matrix."), ValueError),
    ((True, "error:error", "Assertion failed: false, at line 75 of file plainflow.cu"), gridflow.SolverError),
    ((False, "MATLAB:unexpectedCPPexception", "Unexpected Standard exception from MEX file.\nWhat() is:boom"),
     gridflow.SolverError),
], ids=["outOfMemory", "nomem", "refusal", "assertion", "exception"])
def test_errors_raise_by_their_identifier(monkeypatch, error, raised):
    module = _flavours.solver_module("plainflow")
    monkeypatch.setattr(module, "call", lambda arguments, nlhs, echo, interruptible: ([], "", error))
    with pytest.raises(raised) as caught:
        gridflow.plainflow(ONES4, ONES4, 0.01, 1.3, 10, 1, quiet=True)
    assert type(caught.value) is raised and str(caught.value) == error[2]


def test_outputs_have_the_modules_shapes_and_dist_alone_is_the_first():
    rho0, rho1, L = matrices(4)
    cases = [
        ("plainflow", (*peaks(4, (0, 0), (3, 3)), 0.01, 1.3, 50, 1), [(4, 4, 2), (4, 4)]),
        ("fracflow", (np.ones((32, 32)), 2 * np.ones((32, 32)), 10, 0.01, 1, 0.1, 5, False, 2),
         [(32, 32, 2), (32, 32), (32, 32), (32, 32)]),
        ("mixflow", (np.ones((4, 4, 3)), np.ones((4, 4, 3)), 1, 2, 3, 0.5, 0.01, 0.1, 0.1, 5, 3, 2),
         [(4, 4, 3, 2), (4, 4, 3), (4, 4, 3)]),
        ("symflow", (rho0, rho1, L, 1, 0.01, 0.01, 0.1, 5, 2, 1), [(4, 4, 3, 3, 2), (4, 4, 3, 3, 2), (4, 4, 3, 3)]),
        ("hermflow", (rho0, rho1, L, 1, 0.01, 0.01, 0.1, 5, 1, 2), [(4, 4, 3, 3, 2), (4, 4, 3, 3, 2), (4, 4, 3, 3)]),
    ]
    for solver, arguments, shapes in cases:
        result = getattr(gridflow, solver)(*arguments, full=True, quiet=True)
        assert isinstance(result.dist, float)
        assert [field.shape for field in result[1:]] == shapes, solver
        expected_type = np.complex128 if solver == "hermflow" else np.float64
        assert all(field.dtype == expected_type and field.flags.f_contiguous for field in result[1:])
        assert getattr(gridflow, solver)(*arguments, quiet=True) == result.dist
    expect_nothing_held()


def test_the_first_index_runs_along_the_first_axis():
    # A unit mass three steps down the first axis: all flux in U[:, :, 0], along column 0, a
    # mass of 1 over one step of h = 1/3 each.
    rho0, rho1 = peaks(4, (0, 0), (3, 0))
    result = gridflow.plainflow(rho0, rho1, 0.01, 1.3, 20000, 1, full=True, quiet=True)
    assert result.dist == pytest.approx(1.0, rel=1e-3)
    assert np.abs(result.U[:, :, 1]).max() < 1e-3
    assert result.U[:3, 0, 0] == pytest.approx([1 / 3] * 3, rel=1e-3)


def test_any_real_array_like_gives_the_float64_result():
    n = 8
    x, y = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    rho0 = np.exp(-((x - 2.0) ** 2 + (y - 1.0) ** 2) / 4)
    rho1 = rho0[::-1, ::-1].copy()
    reference = gridflow.plainflow(rho0, rho1, 0.01, 0.05, 300, 2, full=True, quiet=True)
    variants = [
        (rho0.tolist(), rho1.tolist()),                                      # nested lists
        (np.ascontiguousarray(rho0.T).T, np.asfortranarray(rho1)),           # either memory order
        (np.pad(rho0, 1)[1:-1, 1:-1], rho1[::-1, ::-1][::-1, ::-1]),         # views with strides
    ]
    for a, b in variants:
        result = gridflow.plainflow(a, b, np.float32(0.01), 0.05, np.int64(300), 2.0, full=True, quiet=True)
        assert result.dist == reference.dist
        assert np.array_equal(result.U, reference.U) and np.array_equal(result.Phi, reference.Phi)
    integers = gridflow.plainflow(np.eye(4, dtype=np.int32), np.eye(4)[::-1].astype(bool), 0.01, 1.3, 20, 1, quiet=True)
    assert integers == gridflow.plainflow(np.eye(4), np.eye(4)[::-1], 0.01, 1.3, 20, 1, quiet=True)
    # A scalar as an array of one number, and a selector truncated as the module reads it.
    single = gridflow.plainflow(rho0, rho1, [0.01], np.array([[0.05]]), np.array([300]), 2.9, full=True, quiet=True)
    assert single.dist == reference.dist and np.array_equal(single.U, reference.U)


def test_inputs_are_left_as_they_were():
    rho0, rho1 = peaks(4, (0, 0), (3, 3))
    before = rho0.copy(), rho1.copy()
    gridflow.plainflow(rho0, rho1, 0.01, 1.3, 50, 1, quiet=True)
    assert np.array_equal(rho0, before[0]) and np.array_equal(rho1, before[1])


def test_console_lines_go_to_sys_stdout_unless_quiet(capsys):
    rho0, rho1 = peaks(4, (0, 0), (3, 3))
    gridflow.plainflow(rho0, rho1, 0.01, 1.3, 10, 1)
    shown = capsys.readouterr().out.splitlines()
    assert shown[:3] == ["Allocating GPU memory", "copying memory from host to GPU", "starting iteration"]
    assert shown[-2:] == ["freeing CUDA resources", "freeing host resources"]

    gridflow.plainflow(rho0, rho1, 0.01, 1.3, 10, 1, quiet=True)
    with gridflow.quiet():
        gridflow.plainflow(rho0, rho1, 0.01, 1.3, 10, 1)
        assert gridflow.symbolprobe() == ["point 1", "point 2", "got here?", "point 3"] + [str(i) for i in range(10)]
    assert capsys.readouterr().out == ""


def test_flavours_are_chosen_and_switched():
    assert "cpu" in gridflow.built_flavours()
    assert gridflow.flavour() == ("gpu" if "gpu" in gridflow.built_flavours() and os.path.exists("/dev/nvidia0") else "cpu")
    with pytest.raises(ValueError, match="choose 'cpu' or 'gpu', not 'tpu'"):
        gridflow.flavour("tpu")
    with pytest.raises(ValueError, match="choose 'cpu' or 'gpu', not array"):
        gridflow.flavour(np.array(["cpu", "gpu"]))
    chosen = subprocess.run([sys.executable, "-c", "import gridflow; print(gridflow.flavour())"],
                            env={**os.environ, "GRIDFLOW_FLAVOUR": "cpu"}, capture_output=True, text=True)
    assert chosen.stdout.strip() == "cpu"


@pytest.mark.skipif("gpu" not in gridflow.built_flavours() or os.path.exists("/dev/nvidia0"),
                    reason="the GPU flavour is not built, or a device is present")
def test_gpu_flavour_without_a_device_says_what_to_do():
    rho0, rho1 = peaks(4, (0, 0), (3, 3))
    try:
        assert gridflow.flavour("gpu") == "gpu"
        with pytest.raises(gridflow.SolverError) as failed:
            gridflow.plainflow(rho0, rho1, 0.01, 1.3, 10, 1, quiet=True)
        lines = failed.value.console.splitlines()
        assert lines == ["Allocating GPU memory",
                         "no NVIDIA driver or GPU found; the CPU flavour is gridflow.flavour('cpu')"]
        assert lines[1] in str(failed.value) and "Assertion failed" in str(failed.value)
        with pytest.raises(gridflow.SolverError):
            gridflow.symbolprobe(quiet=True)
    finally:
        gridflow.flavour("cpu")
    assert gridflow.plainflow(rho0, rho1, 0.01, 1.3, 10, 1, quiet=True) > 0


def test_thread_count_is_set_and_leaves_results_alone():
    n = 64
    rho0, rho1 = peaks(n, (5, 9), (50, 40))
    before = os.environ.get("GRIDFLOW_THREADS")
    try:
        gridflow.threads(0)
        everyone = gridflow.plainflow(rho0, rho1, 0.001, 0.01, 40, 2, full=True, quiet=True)
        assert gridflow.threads(1) == 1 and os.environ["GRIDFLOW_THREADS"] == "1"
        alone = gridflow.plainflow(rho0, rho1, 0.001, 0.01, 40, 2, full=True, quiet=True)
        assert alone.dist == everyone.dist and np.array_equal(alone.U, everyone.U)
        for wrong in (-1, 1025, 2.5, True):
            with pytest.raises(ValueError, match="whole number from 1 to 1024"):
                gridflow.threads(wrong)
    finally:
        gridflow.threads(int(before) if before else 0)


def test_calls_run_side_by_side_with_python_threads():
    # A long call on one thread, another solver and Python code on a second while it runs: the
    # second finds the first still inside its call before and after its own work.
    n = 128
    rho0, rho1 = peaks(n, (0, 0), (n - 1, n - 1))
    long_call = _flavours.solver_module("plainflow")
    seen = {}

    def alongside():
        while not long_call.running():
            time.sleep(0.001)
        seen["before"] = long_call.running()
        seen["mixflow"] = gridflow.mixflow(np.ones((4, 4, 3)), np.ones((4, 4, 3)), 1, 1, 1, 1, 0.01,
                                           0.1, 0.1, 100, 1, 1, quiet=True)
        seen["python"] = sum(range(100000))
        seen["after"] = long_call.running()
        os.kill(os.getpid(), signal.SIGINT)

    helper = threading.Thread(target=alongside)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        helper.start()
        with pytest.raises(KeyboardInterrupt):
            gridflow.plainflow(rho0, rho1, 1e-4, 1e-4, 10 ** 8, 1, quiet=True)
        helper.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    alone = gridflow.mixflow(np.ones((4, 4, 3)), np.ones((4, 4, 3)), 1, 1, 1, 1, 0.01, 0.1, 0.1, 100, 1, 1, quiet=True)
    assert seen == {"before": True, "mixflow": alone, "python": 4999950000, "after": True}
    expect_nothing_held()


def test_ctrl_c_stops_a_call_releases_everything_and_the_next_call_works():
    script = textwrap.dedent("""
        import sys, threading, time
        import numpy as np
        import gridflow
        from gridflow import _flavours
        n = 256
        rho0 = np.zeros((n, n)); rho0[0, 0] = 1
        rho1 = np.zeros((n, n)); rho1[-1, -1] = 1
        module = _flavours.solver_module("plainflow")
        def announce():
            while not module.running():
                time.sleep(0.001)
            print("running", flush=True)
        threading.Thread(target=announce, daemon=True).start()
        started = time.monotonic()
        try:
            gridflow.plainflow(rho0, rho1, 1e-4, 1e-4, 10 ** 9, 1, quiet=True)
            print("not interrupted")
        except KeyboardInterrupt:
            print("interrupted", module.record(), flush=True)
        print("next", gridflow.plainflow(rho0[:4, :4], rho1[:4, :4], 0.01, 1.3, 10, 1, quiet=True) >= 0)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "running"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert out.splitlines() == ["interrupted {'arrays': 0, 'device_allocations': 0, 'streams': 0}", "next True"]


def test_plainflow_continues_from_an_earlier_result():
    rho0 = np.zeros((16, 16)); rho0[2, 3] = 1
    rho1 = np.zeros((16, 16)); rho1[12, 9] = 1
    steps = (0.005, 0.05)
    whole = gridflow.plainflow(rho0, rho1, *steps, 50, 1, full=True, quiet=True)
    begun = gridflow.plainflow(rho0, rho1, *steps, 30, 1, full=True, quiet=True)
    ended = gridflow.plainflow(rho0, rho1, *steps, 20, 1, U0=begun.U, Phi0=begun.Phi, full=True, quiet=True)
    assert ended.dist == whole.dist > 0
    np.testing.assert_array_equal(ended.U, whole.U)
    np.testing.assert_array_equal(ended.Phi, whole.Phi)
    coarse = gridflow.plainflow(rho0[::2, ::2] * 0, rho0[::2, ::2] * 0, *steps, 0, 1, full=True, quiet=True)
    prolonged = gridflow.plainflow(rho0, rho1, *steps, 0, 1, U0=coarse.U, Phi0=coarse.Phi, full=True, quiet=True)
    assert prolonged.U.shape == (16, 16, 2) and prolonged.Phi.shape == (16, 16)
    with pytest.raises(ValueError, match="plainflow: give U0, Phi0 together, or none"):
        gridflow.plainflow(rho0, rho1, *steps, 1, 1, U0=begun.U)


def test_mixflow_continues_from_an_earlier_result():
    rng = np.random.default_rng(3)
    rho0, rho1 = rng.random((8, 8, 3)), rng.random((8, 8, 3))
    rho1 *= rho0.sum() / rho1.sum()
    steps = (1, 2, 0.5, 0.3, 1e-3, 0.05, 0.5)
    whole = gridflow.mixflow(rho0, rho1, *steps, 40, 1, 1, full=True, quiet=True)
    begun = gridflow.mixflow(rho0, rho1, *steps, 25, 1, 1, full=True, quiet=True)
    ended = gridflow.mixflow(rho0, rho1, *steps, 15, 1, 1, U0=begun.U, W0=begun.W, phi0=begun.Phi,
                             full=True, quiet=True)
    assert ended.dist == whole.dist > 0
    for mine, theirs in zip(ended[1:], whole[1:]):
        np.testing.assert_array_equal(mine, theirs)
    with pytest.raises(ValueError, match="mixflow: give U0, W0, phi0 together, or none"):
        gridflow.mixflow(rho0, rho1, *steps, 1, 1, 1, U0=begun.U)


@pytest.mark.parametrize("solver, kind", [("symflow", float), ("hermflow", complex)])
def test_matrix_solvers_continue_from_an_earlier_result(solver, kind):
    rng = np.random.default_rng(5)

    def densities(n):
        rho0, rho1 = (np.zeros((n, n, 3, 3), kind) for _ in range(2))
        rho0[..., 0, 0] = rng.random((n, n))
        rho1[..., 1, 1] = rho0[..., 0, 0].sum() / (n * n)
        return rho0, rho1

    L = np.zeros((3, 3, 2), kind); L[0, 1, 0] = L[1, 0, 0] = 1; L[1, 2, 1] = L[2, 1, 1] = 1
    solve = getattr(gridflow, solver)
    rho0, rho1 = densities(8)
    steps = (1, 1e-3, 1e-2, 0.1)
    whole = solve(rho0, rho1, L, *steps, 30, 1, 1, full=True, quiet=True)
    begun = solve(rho0, rho1, L, *steps, 18, 1, 1, full=True, quiet=True)
    ended = solve(rho0, rho1, L, *steps, 12, 1, 1, U0=begun.U, W0=begun.W, Phi0=begun.Phi,
                  full=True, quiet=True)
    assert ended.dist == whole.dist > 0
    for mine, theirs in zip(ended[1:], whole[1:]):
        np.testing.assert_array_equal(mine, theirs)
    coarse = solve(*densities(4), L, *steps, 10, 1, 1, full=True, quiet=True)
    prolonged = solve(rho0, rho1, L, *steps, 0, 1, 1, U0=coarse.U, W0=coarse.W, Phi0=coarse.Phi,
                      full=True, quiet=True)
    assert prolonged.U.shape == (8, 8, 3, 3, 2) and np.any(prolonged.U != 0)
    with pytest.raises(ValueError, match=f"{solver}: give U0, W0, Phi0 together, or none"):
        solve(rho0, rho1, L, *steps, 1, 1, 1, U0=begun.U, W0=begun.W)
