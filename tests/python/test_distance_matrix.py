"""All pairwise distances on a Dask cluster: the serial loop's values, bit for bit."""

import os
import subprocess
import sys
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


@pytest.mark.parametrize("call, message", [
    (lambda: gridflow.distance_matrix(DENSITIES, "nosuchflow", **OPTIONS), "the solver is one of"),
    (lambda: gridflow.distance_matrix(DENSITIES, "plainflow", full=True, **OPTIONS), "quiet and return dist alone"),
    (lambda: gridflow.distance_matrix(DENSITIES, "plainflow", n_workers=0, **OPTIONS), "n_workers is a whole number"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError, match=message):
        call()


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
