"""All pairwise distances on a Dask cluster: the serial loop's values, bit for bit."""

import multiprocessing
import os
import re
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np
import pytest

import gridflow

distributed = pytest.importorskip("distributed")


def bump_set(n, centres):
    x, y = np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n), indexing="ij")
    densities = []
    for a, b in centres:
        rho = np.exp(-((x - a) ** 2 + (y - b) ** 2) / 0.02)
        densities.append(rho / rho.sum())
    return densities


DENSITIES = bump_set(32, [(0.3, 0.3), (0.7, 0.6), (0.5, 0.2), (0.2, 0.8)])
OPTIONS = dict(mu=0.001, tau=0.1, max_iter=400, norm=2)


def serial(densities, solver, options):
    k = len(densities)
    D = np.zeros((k, k))
    for j in range(k):
        for i in range(j):
            D[i, j] = D[j, i] = getattr(gridflow, solver)(densities[i], densities[j], **options, quiet=True)
    return D


@pytest.fixture(scope="module")
def two_workers():
    """A local cluster of two worker processes, one Dask thread each, sharing the processors."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        yield client


def test_on_a_given_cluster_equals_the_serial_loop_and_shares_the_processors(two_workers):
    D = gridflow.distance_matrix(DENSITIES, "plainflow", client=two_workers, **OPTIONS)
    assert np.array_equal(D, serial(DENSITIES, "plainflow", OPTIONS))
    assert np.all(D[~np.eye(4, dtype=bool)] > 0) and np.array_equal(D, D.T)
    # Both workers are on this machine: each took half of its processors.
    counts = two_workers.run(lambda: os.environ.get("GRIDFLOW_THREADS"))
    assert sorted(counts.values()) == [str(max(1, len(os.sched_getaffinity(0)) // 2))] * 2


def test_a_local_cluster_made_for_the_call_gives_the_same_values():
    species = [np.stack([rho, rho[::-1], rho[:, ::-1]], axis=2) / 3 for rho in bump_set(8, [(0.2, 0.3), (0.6, 0.7), (0.8, 0.1)])]
    options = dict(c12=1, c23=1, c13=1, lam=0.5, mu=0.002, sigma=0.02, tau=0.1, max_iter=200, norm=1, norm_w=1)
    D = gridflow.distance_matrix(species, gridflow.mixflow, n_workers=2, **options)
    assert np.array_equal(D, serial(species, "mixflow", options))


PROCESSORS = len(os.sched_getaffinity(0))
WORKERS = f"distance_matrix: n_workers is a whole number from 1 to {PROCESSORS}, the processors"
TIMEOUT = "distance_matrix: timeout is a positive number of seconds, or None"


@pytest.mark.parametrize("call, message", [
    (lambda: gridflow.distance_matrix(DENSITIES, "nosuchflow", **OPTIONS), "the solver is one of"),
    (lambda: gridflow.distance_matrix(DENSITIES, "plainflow", full=True, **OPTIONS), "quiet and return dist alone"),
    (lambda: gridflow.distance_matrix(DENSITIES, "plainflow", n_workers=0, **OPTIONS), WORKERS),
    (lambda: gridflow.distance_matrix(DENSITIES, n_workers=PROCESSORS + 1, **OPTIONS), WORKERS),
    (lambda: gridflow.distance_matrix(DENSITIES, n_workers=1.5, **OPTIONS), WORKERS),
    (lambda: gridflow.distance_matrix(DENSITIES, n_workers=True, **OPTIONS), WORKERS),
    (lambda: gridflow.distance_matrix(DENSITIES, client="tcp://127.0.0.1:8786", **OPTIONS),
     "distance_matrix: client is a distributed.Client, not str"),
    (lambda: gridflow.distance_matrix(DENSITIES, timeout=0, **OPTIONS), TIMEOUT),
    (lambda: gridflow.distance_matrix(DENSITIES, timeout=np.nan, **OPTIONS), TIMEOUT),
    (lambda: gridflow.distance_matrix(DENSITIES, timeout="60", **OPTIONS), TIMEOUT),
    (lambda: gridflow.distance_matrix(DENSITIES[:1] + [None], **OPTIONS),
     "distance_matrix: densities[1] is a number or an array of numbers, not NoneType"),
    (lambda: gridflow.distance_matrix(DENSITIES, gridflow.converged_distance, norm=1),
     "distance_matrix: name the solver and give tol= for its solve to a tolerance"),
    (lambda: gridflow.distance_matrix(DENSITIES, tol=0), "distance_matrix: tol is a positive number, or None"),
], ids=["solver", "full", "no workers", "a worker beyond the processors", "a fraction of a worker",
        "a bool for workers", "an address for a client", "no time", "NaN seconds", "a string of seconds",
        "None for a density", "converged_distance as the solver", "no tolerance"])
def test_refusals(call, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        call()


def test_to_a_tolerance_each_pair_is_converged_distance_with_its_bounds(two_workers, capsys):
    D, lower, upper = gridflow.distance_matrix(DENSITIES, "plainflow", client=two_workers, tol=1e-3,
                                               norm=1, bounds=True, progress=True)
    for j in range(4):
        for i in range(j):
            dist, report, _ = gridflow.converged_distance("plainflow", DENSITIES[i], DENSITIES[j], 1e-3, norm=1)
            assert (D[i, j], lower[i, j], upper[i, j]) == (dist, report.lower, report.upper)
    assert np.array_equal(D, D.T) and np.all(np.diag(lower) == 0) and np.all(lower <= D) and np.all(D <= upper)
    assert capsys.readouterr().err.endswith("distance_matrix: 6 of 6 pairs done\n")
    # Fixed iterations have no bounds; progress is off where asked (and off a terminal).
    D, lower, upper = gridflow.distance_matrix(DENSITIES, client=two_workers, bounds=True, **OPTIONS)
    assert np.isnan(lower[0, 1]) and np.isnan(upper[0, 1]) and capsys.readouterr().err == ""


def test_pairs_short_of_the_tolerance_are_named(two_workers):
    steps = dict(mu=0.001, tau=0.1, iterations=8, max_iterations=16)
    with pytest.warns(UserWarning, match=re.escape("distance_matrix: 3 of 3 pairs not converged to 1e-09: (0, 1), (0, 2), (1, 2)")):
        D = gridflow.distance_matrix(DENSITIES[:3], client=two_workers, tol=1e-9, **steps)
    assert np.array_equal(D, D.T) and np.all(np.isfinite(D))


def test_n_workers_is_for_the_local_cluster_alone(two_workers):
    with pytest.raises(ValueError, match="n_workers is for the local cluster; a client brings its own workers"):
        gridflow.distance_matrix(DENSITIES, client=two_workers, n_workers=2, **OPTIONS)


@pytest.mark.parametrize("closing", ["the client", "its cluster"])
def test_a_client_that_is_closed_is_refused(closing):
    cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0")
    client = distributed.Client(cluster)
    (client if closing == "the client" else cluster).close()
    try:
        with pytest.raises(ValueError) as refused:
            gridflow.distance_matrix(DENSITIES, client=client, **OPTIONS)
        assert str(refused.value) == ("distance_matrix: the client is closed, not running: "
                                      "give a client of a running cluster")
    finally:
        client.close()
        cluster.close()


def test_fewer_than_two_densities_need_no_cluster():
    assert gridflow.distance_matrix(DENSITIES[:1], **OPTIONS).tolist() == [[0.0]]
    assert gridflow.distance_matrix([], **OPTIONS).shape == (0, 0)


def test_a_refusal_on_a_worker_reaches_the_caller_and_ends_the_call(two_workers):
    def tasks_left():
        return two_workers.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))

    # The first pair is refused at once; the others are long. The error, held here with its
    # traceback, would keep their futures, and so their tasks, alive were they not cancelled.
    densities = [np.ones((3, 3))] * 2 + bump_set(64, [(0.3, 0.3), (0.7, 0.7), (0.2, 0.6), (0.5, 0.5)])
    with pytest.raises(ValueError, match="n has to be a power of 2|rho1 must be") as refused:
        gridflow.distance_matrix(densities, client=two_workers, mu=0.001, tau=0.1, max_iter=20000, norm=2)
    for _ in range(3000):
        if tasks_left() == 0:
            break
        time.sleep(0.01)
    assert tasks_left() == 0 and refused.traceback


def test_the_example_script_runs_on_its_own_cluster(tmp_path):
    script = Path(__file__).resolve().parents[2] / "examples" / "distance_matrix_example.py"
    finished = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True,
                              text=True, timeout=600)
    assert finished.returncode == 0, finished.stderr
    lines = finished.stdout.splitlines()
    assert lines[-1].endswith("same values: True")
    D = np.array([[float(v) for v in line.strip(" []").split()] for line in lines[:-1]])
    side, across = D[0, 1], D[0, 3]
    assert D.shape == (4, 4) and abs(side - 0.5) < 0.01 and abs(across - 0.5 * 2 ** 0.5) < 0.01


LONG = dict(mu=0.001, tau=0.1, max_iter=10 ** 9, norm=2)  # hours a pair: never done within the tests
ALL_THREE_LATE = "distance_matrix: 3 of 3 pairs not done within 1 s, cancelled: (0, 1), (0, 2), (1, 2)"


def test_a_call_past_its_timeout_names_the_pairs_not_done_and_closes_its_cluster():
    before = set(multiprocessing.active_children())
    with pytest.raises(TimeoutError) as late:
        gridflow.distance_matrix(DENSITIES[:3], n_workers=1, timeout=1, **LONG)
    assert str(late.value) == ALL_THREE_LATE
    assert set(multiprocessing.active_children()) == before


def test_a_worker_that_stops_answering_ends_the_call_at_its_timeout_with_nothing_left():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        silent = min(client.run(os.getpid).values())
        os.kill(silent, signal.SIGSTOP)
        try:
            with pytest.raises(TimeoutError) as late:
                gridflow.distance_matrix(DENSITIES[:3], client=client, timeout=1, **OPTIONS)
        finally:
            os.kill(silent, signal.SIGCONT)
        assert str(late.value) == ALL_THREE_LATE
        assert client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) == 0
        # Answering again, the worker serves the next call.
        D = gridflow.distance_matrix(DENSITIES[:3], client=client, timeout=600, **OPTIONS)
        assert np.array_equal(D, serial(DENSITIES[:3], "plainflow", OPTIONS))


def test_ctrl_c_cancels_the_pairs_and_leaves_no_unretrieved_task_errors():
    script = textwrap.dedent("""
        import os, signal, threading, time
        import distributed, numpy as np
        import gridflow

        def interrupt_once_running():
            while True:
                try:
                    if any(distributed.default_client().processing().values()):
                        break
                except (ValueError, AttributeError):
                    pass  # no client yet, or one not yet connected to its scheduler
                time.sleep(0.05)
            os.kill(os.getpid(), signal.SIGINT)

        if __name__ == "__main__":
            densities = [np.eye(32) / 32, np.eye(32)[::-1] / 32, np.full((32, 32), 1 / 1024), np.eye(32) / 32]
            threading.Thread(target=interrupt_once_running, daemon=True).start()
            try:
                gridflow.distance_matrix(densities, n_workers=2, mu=0.001, tau=0.1, max_iter=10 ** 9, norm=2)
            except KeyboardInterrupt:
                print("interrupted", flush=True)
    """)
    finished = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout.split() == ["interrupted"]
    assert "Task exception was never retrieved" not in finished.stderr
