"""One reading of GRIDFLOW_THREADS: Python's gridflow.threads(), Octave's gridflow_threads() and the
CPU runtime, which starts that many threads for a call, agree on every setting."""

import contextlib
import json
import os
import subprocess
import sys
import textwrap

from pathlib import Path

import numpy as np
import pytest

# Each setting and the count it gives, None for the processor count: decimal digits alone, from
# 1 to 1024. The readers run on one processor, so that the processor count is 1, unlike every
# count set here.
SETTINGS = [
    (" 4", None), ("4 ", None), ("+4", None), ("04", 4), ("4.0", None), ("1e1", None),
    ("0x10", None), ("", None), ("0", None), ("1025", None), ("\u0664", None), ("4\n", None),
    ("4", 4), ("1024", 1024),
]
# A call with 1024 threads would start 1023 of them: that count is read, not run.
RUN_UP_TO = 8

pytestmark = pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs processor affinity")


@contextlib.contextmanager
def on_one_processor():
    """This thread, and the processes it starts, on one of the processors it may run on."""
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(allowed)})
    try:
        yield
    finally:
        os.sched_setaffinity(0, allowed)


def expected(count):
    return 1 if count is None else count


def matrix_problem():
    """symflow on 128 x 128, which wakes every worker of the runtime: its launches' work is
    several times what waking a worker costs, however fast the moment (the module stays loaded
    from call to call, and so does what its launches cost)."""
    n = 128
    rho0 = np.zeros((n, n, 3, 3))
    rho1 = np.zeros((n, n, 3, 3))
    rho0[:, :, 0, 0] = 1 / n ** 2
    rho1[:, :, 1, 1] = 1 / n ** 2
    L = np.zeros((3, 3, 2))
    L[0, 1, 0] = L[1, 0, 0] = 1
    L[1, 2, 1] = L[2, 1, 1] = 1
    return rho0, rho1, L


PYTHON_READINGS = textwrap.dedent("""
    import json, os, sys
    import gridflow
    import gridflow._cpu.plainflow as runtime
    from gridflow import _flavours

    sys.path.insert(0, sys.argv[3])
    from test_threads import matrix_problem

    def threads_running():
        with open("/proc/self/status") as status:
            return int(next(line.split()[1] for line in status if line.startswith("Threads:")))

    rho0, rho1, L = matrix_problem()
    readings = []
    for setting in json.loads(sys.argv[1]):
        os.environ["GRIDFLOW_THREADS"] = setting
        for module in _flavours.loaded_modules():
            module.unload()
        reported = gridflow.threads()
        started = None
        if reported <= int(sys.argv[2]):
            before = threads_running()
            gridflow.symflow(rho0, rho1, L, 1, 0.01, 0.01, 0.1, 20, 1, 1, quiet=True)
            started = threads_running() - before
        readings.append([reported, runtime.configured_threads(), started])
    print(json.dumps(readings))
""")


@pytest.fixture(scope="module")
def python_readings():
    """threads(), the runtime's configured_threads() and the threads a call started, per setting."""
    with on_one_processor():
        finished = subprocess.run(
            [sys.executable, "-c", PYTHON_READINGS, json.dumps([s for s, _ in SETTINGS]), str(RUN_UP_TO),
             str(Path(__file__).parent)],
            capture_output=True, text=True, timeout=600, env={**os.environ, "GRIDFLOW_FLAVOUR": "cpu"})
    assert finished.returncode == 0, finished.stderr
    return dict(zip((s for s, _ in SETTINGS), json.loads(finished.stdout)))


@pytest.fixture(scope="module")
def octave_readings(octave):
    """gridflow_threads() and the threads a call of the Octave module started, per setting."""
    rho0, rho1, L = matrix_problem()
    # Each setting crosses as its bytes, which setenv takes as they are.
    inputs = {f"s{k}": np.frombuffer(setting.encode(), np.uint8) for k, (setting, _) in enumerate(SETTINGS)}
    code = f"""
        settings = {{{", ".join(f"s{k}" for k in range(len(SETTINGS)))}}};
        threads_running = @() str2double(regexp(fileread('/proc/self/status'), 'Threads:\\s*(\\d+)', 'tokens', 'once'){{1}});
        reported = zeros(1, numel(settings)); started = NaN(1, numel(settings));
        for k = 1:numel(settings)
          setenv('GRIDFLOW_THREADS', char(settings{{k}}(:)'));
          clear symflow
          reported(k) = gridflow_threads();
          if reported(k) <= {RUN_UP_TO}
            before = threads_running();
            evalc('d = symflow(rho0, rho1, L, 1, 0.01, 0.01, 0.1, 20, 1, 1);');
            started(k) = threads_running() - before;
          end
        end
    """
    with on_one_processor():
        values = octave.run(textwrap.dedent(code), {"rho0": rho0, "rho1": rho1, "L": L, **inputs},
                            ("reported", "started"))
    reported, started = values["reported"].ravel(), values["started"].ravel()
    return {setting: (reported[k], started[k]) for k, (setting, _) in enumerate(SETTINGS)}


@pytest.mark.parametrize("setting, count", SETTINGS, ids=[repr(s) for s, _ in SETTINGS])
def test_python_reports_what_the_runtime_reads_and_runs(python_readings, setting, count):
    reported, configured, started = python_readings[setting]
    assert reported == configured == expected(count)
    if expected(count) <= RUN_UP_TO:
        assert started == expected(count) - 1


@pytest.mark.parametrize("setting, count", SETTINGS, ids=[repr(s) for s, _ in SETTINGS])
def test_octave_reports_what_its_modules_read_and_run(octave_readings, setting, count):
    reported, started = octave_readings[setting]
    assert reported == expected(count)
    if expected(count) <= RUN_UP_TO:
        assert started == expected(count) - 1
