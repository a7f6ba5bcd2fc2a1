"""All pairwise distances of a set of densities, computed on a Dask distributed cluster."""

from __future__ import annotations

import os
from collections import Counter
from typing import Any, Callable, Sequence, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _solvers
from ._flavours import TRANSPORT_SOLVERS


def _solver_name(solver: Union[str, Callable]) -> str:
    name = solver if isinstance(solver, str) else getattr(solver, "__name__", "")
    if name not in TRANSPORT_SOLVERS:
        raise ValueError(f"distance_matrix: the solver is one of {', '.join(TRANSPORT_SOLVERS)}, not {solver!r}")
    return name


def _take_share(thread_counts: dict, dask_worker: Any = None) -> None:
    """On a worker (Client.run passes it, a task finds it): work with its share of the
    processors from now on."""
    if dask_worker is None:
        from distributed import get_worker

        dask_worker = get_worker()
    count = thread_counts.get(dask_worker.address)
    if count is not None and os.environ.get("GRIDFLOW_THREADS") != str(count):
        _solvers.threads(count)


def _pair_distance(solver: str, rho0: np.ndarray, rho1: np.ndarray, options: dict,
                   thread_counts: dict | None) -> float:
    """One pair's distance, on a worker (one that joined since the call began takes its share)."""
    if thread_counts is not None:
        _take_share(thread_counts)
    return getattr(_solvers, solver)(rho0, rho1, **options, quiet=True)


def _processors() -> tuple[str, int]:
    import socket

    return socket.gethostname(), _solvers.processors()


def _shares(client: Any) -> dict:
    """Each worker's threads: the processors of its machine shared among the worker processes
    there. A worker's own Dask threads take turns on a solver, so they do not divide it further."""
    machines = client.run(_processors)
    workers_per_machine = Counter(machines[address][0] for address in machines)
    return {address: max(1, processors // workers_per_machine[machine])
            for address, (machine, processors) in machines.items()}


def distance_matrix(densities: Sequence[ArrayLike], solver: Union[str, Callable] = "plainflow", *,
                    client: Any = None, n_workers: int | None = None, **options: Any) -> np.ndarray:
    """All pairwise distances of a set of densities, computed on a Dask distributed cluster.

    D[i, j] = D[j, i] is the solver's distance from densities[i] to densities[j] for i < j (the
    grid's one-sided differences make the two directions differ a little; this takes the first),
    D[i, i] = 0. Every pair is a task of its own; the values equal those of a plain loop over
    the pairs bit for bit.

    Parameters
    ----------
    densities : the k densities, each as the solver takes rho0 and rho1.
    solver : 'plainflow', 'fracflow', 'mixflow', 'symflow' or 'hermflow', or the function.
    client : a distributed.Client of the cluster to run on. Each of its worker processes
        works with its machine's processors shared among the worker processes there (see
        gridflow.threads); one Dask thread per worker process suits the CPU flavour best, as a
        process's calls of a solver take turns. Without one, a local cluster of processes is
        made for the call and closed after it: n_workers of them (by default as many as there
        are pairs, up to gridflow.threads()), each with gridflow.threads() // n_workers threads.
    **options : the solver's other arguments by name, for instance mu=, tau=, max_iter=,
        norm= for plainflow.

    Scripts that make a local cluster must guard their work with if __name__ == "__main__":,
    as the worker processes start anew and import the main module.

    Examples
    --------
    >>> import numpy as np, gridflow
    >>> peaks = []
    >>> for i, j in [(0, 0), (3, 0), (0, 3)]:
    ...     rho = np.zeros((4, 4)); rho[i, j] = 1; peaks.append(rho)
    >>> D = gridflow.distance_matrix(peaks, "plainflow", mu=0.01, tau=1.3, max_iter=20000,
    ...                              norm=1, n_workers=2)
    >>> np.round(D, 3)
    array([[0., 1., 1.],
           [1., 0., 2.],
           [1., 2., 0.]])
    """
    name = _solver_name(solver)
    if "quiet" in options or "full" in options:
        raise ValueError("distance_matrix: the calls are quiet and return dist alone")
    try:
        from distributed import Client, LocalCluster
    except ImportError as missing:
        raise ImportError("distance_matrix needs Dask: pip install 'gridflow[dask]'") from missing
    arrays = [_solvers._argument(rho) for rho in densities]
    k = len(arrays)
    pairs = [(i, j) for j in range(k) for i in range(j)]
    D = np.zeros((k, k))
    if not pairs:
        return D

    def compute(on: Any, thread_counts: dict | None) -> None:
        scattered = on.scatter(arrays)
        futures = [on.submit(_pair_distance, name, scattered[i], scattered[j], options, thread_counts,
                             pure=False) for i, j in pairs]
        try:
            values = on.gather(futures)
        except BaseException:
            # A failed pair or Ctrl-C ends the call: the pairs not yet run are not run, and the
            # densities leave the workers.
            on.cancel(futures + scattered)
            raise
        for (i, j), value in zip(pairs, values):
            D[i, j] = D[j, i] = value

    if client is not None:
        shares = _shares(client)
        client.run(_take_share, shares)
        compute(client, shares)
        return D
    processors = _solvers.threads()
    workers = n_workers if n_workers is not None else max(1, min(processors, len(pairs)))
    if isinstance(workers, bool) or not isinstance(workers, (int, np.integer)) or workers < 1:
        raise ValueError("distance_matrix: n_workers is a whole number of at least 1")
    share = max(1, processors // workers)
    with LocalCluster(n_workers=int(workers), threads_per_worker=1, processes=True,
                      dashboard_address=":0", env={"GRIDFLOW_THREADS": str(share)}) as cluster, \
            Client(cluster) as local:
        compute(local, None)
    return D
