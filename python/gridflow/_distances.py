"""All pairwise distances of a set of densities, computed on a Dask distributed cluster."""

from __future__ import annotations

import asyncio
import contextlib
import io
import logging
import math
import os
import sys
import time
import warnings
from collections import Counter
from typing import Any, Callable, NamedTuple, Sequence, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _solvers
from ._flavours import TRANSPORT_SOLVERS

# What Dask raises when a wait is up: asyncio's own before Python 3.11, the built-in after.
_TIMEOUTS = (TimeoutError, asyncio.TimeoutError)


def _solver_name(solver: Union[str, Callable]) -> str:
    name = solver if isinstance(solver, str) else getattr(solver, "__name__", "")
    if name == "converged_distance":
        raise ValueError("distance_matrix: name the solver and give tol= for its solve to a "
                         "tolerance, as in distance_matrix(densities, 'plainflow', tol=1e-3)")
    if name not in TRANSPORT_SOLVERS:
        raise ValueError(f"distance_matrix: the solver is one of {', '.join(TRANSPORT_SOLVERS)}, not {solver!r}")
    return name


class _Pair(NamedTuple):
    """One pair's answer: its distance, and for a solve to a tolerance its bounds (NaN where
    the solve has none) and whether it converged."""

    dist: float
    lower: float = math.nan
    upper: float = math.nan
    converged: bool = True


def _take_share(thread_counts: dict, dask_worker: Any = None) -> None:
    """On a worker (Client.run passes it, a task finds it): work with its share of the
    processors from now on."""
    if dask_worker is None:
        from distributed import get_worker

        dask_worker = get_worker()
    count = thread_counts.get(dask_worker.address)
    if count is not None and os.environ.get("GRIDFLOW_THREADS") != str(count):
        _solvers.threads(count)


def _pair_distance(solver: str, rho0: np.ndarray, rho1: np.ndarray, tol: float | None,
                   options: dict, thread_counts: dict | None) -> _Pair:
    """One pair's distance, on a worker (one that joined since the call began takes its share):
    by the solver's fixed iterations, or solved to the tolerance tol, its lines and warnings
    kept on the worker (the caller reports what did not converge)."""
    if thread_counts is not None:
        _take_share(thread_counts)
    if tol is None:
        return _Pair(getattr(_solvers, solver)(rho0, rho1, **options, quiet=True))
    from .convergence import converged_distance

    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dist, report, _ = converged_distance(solver, rho0, rho1, tol, **options)
    return _Pair(dist, report.lower, report.upper, report.converged)


def _processors() -> tuple[str, int]:
    import socket

    return socket.gethostname(), _solvers.processors()


def _remaining(deadline: float | None) -> float | None:
    """The seconds left until the deadline (none left: 0), or None for no deadline."""
    return None if deadline is None else max(0.0, deadline - time.monotonic())


def _shares(client: Any, deadline: float | None) -> dict:
    """Each worker's threads: the processors of its machine shared among the worker processes
    there. A worker's own Dask threads take turns on a solver, so they do not divide it further."""
    # Client.run hands callback_timeout to its sync, which gives up after it: a worker that has
    # stopped answering would hold the call for ever.
    machines = client.run(_processors, callback_timeout=_remaining(deadline))
    workers_per_machine = Counter(machines[address][0] for address in machines)
    return {address: max(1, processors // workers_per_machine[machine])
            for address, (machine, processors) in machines.items()}


def _check_client(client: Any, n_workers: Any) -> None:
    from distributed import Client

    if not isinstance(client, Client):
        raise ValueError("distance_matrix: client is a distributed.Client, "
                         f"not {type(client).__name__}")
    if client.status != "running":
        raise ValueError(f"distance_matrix: the client is {client.status}, not running: "
                         "give a client of a running cluster")
    if n_workers is not None:
        raise ValueError("distance_matrix: n_workers is for the local cluster; a client brings "
                         "its own workers")


def _local_workers(n_workers: Any, pairs: int) -> int:
    """The local cluster's worker processes: by default one per pair, up to gridflow.threads();
    at most one per processor, as more would only take turns on them."""
    processors = _solvers.processors()
    if n_workers is None:
        return max(1, min(_solvers.threads(), pairs))
    if (isinstance(n_workers, bool) or not isinstance(n_workers, (int, np.integer))
            or not 1 <= n_workers <= processors):
        raise ValueError(f"distance_matrix: n_workers is a whole number from 1 to {processors}, "
                         "the processors")
    return int(n_workers)


def _checked_timeout(timeout: Any) -> float | None:
    if timeout is None:
        return None
    if (isinstance(timeout, bool) or not isinstance(timeout, (int, float, np.integer, np.floating))
            or not 0 < timeout < math.inf):
        raise ValueError("distance_matrix: timeout is a positive number of seconds, or None")
    return float(timeout)


def distance_matrix(densities: Sequence[ArrayLike], solver: Union[str, Callable] = "plainflow", *,
                    client: Any = None, n_workers: int | None = None, timeout: float | None = None,
                    tol: float | None = None, bounds: bool = False, progress: bool | None = None,
                    **options: Any) -> Union[np.ndarray, tuple[np.ndarray, np.ndarray, np.ndarray]]:
    """All pairwise distances of a set of densities, computed on a Dask distributed cluster.

    D[i, j] = D[j, i] is the solver's distance from densities[i] to densities[j] for i < j (the
    grid's one-sided differences make the two directions differ a little; this takes the first),
    D[i, i] = 0. Every pair is a task of its own; the values equal those of a plain loop over
    the pairs bit for bit.

    Parameters
    ----------
    densities : the k densities, each as the solver takes rho0 and rho1.
    solver : 'plainflow', 'fracflow', 'mixflow', 'symflow' or 'hermflow', or the function.
    client : a distributed.Client of a running cluster to run on. Each of its worker processes
        works with its machine's processors shared among the worker processes there (see
        gridflow.threads); one Dask thread per worker process suits the CPU flavour best, as a
        process's calls of a solver take turns. Without one, a local cluster of processes is
        made for the call and closed after it: n_workers of them (by default as many as there
        are pairs, up to gridflow.threads()), each with gridflow.threads() // n_workers threads.
    n_workers : the local cluster's worker processes, from 1 to the number of processors this
        process may run on; not with a client.
    timeout : the seconds the whole call may take, or None (the default) to wait as long as the
        pairs take: distances on large grids can take hours. When it is up, as when a worker
        stops answering, the pairs not done are cancelled and TimeoutError names them.
    tol : solve every pair to this tolerance by converged_distance (plainflow without given
        steps: certified) instead of the solver's fixed iterations; options are then
        converged_distance's (norm=, mass=, costs=, L=, ...). A warning names how many pairs
        did not converge.
    bounds : also return the matrices of the pairs' lower and upper bounds, (D, lower, upper):
        with tol, the certified bracket of each distance (NaN where the solve has none, and on
        the diagonal 0); without tol, NaN.
    progress : show "pairs done of pairs" on sys.stderr as the pairs end, on one line that
        updates at most four times a second; by default where sys.stderr is a terminal.
    **options : the solver's other arguments by name, for instance mu=, tau=, max_iter=,
        norm= for plainflow.

    A pair the solver refuses or fails on raises its error here, and Ctrl-C raises
    KeyboardInterrupt; the pairs not yet run are cancelled either way, and the densities leave
    the workers. Scripts that make a local cluster must guard their work with
    if __name__ == "__main__":, as the worker processes start anew and import the main module.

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

    Each pair solved to a certified tolerance, with its bounds:

    >>> D, lower, upper = gridflow.distance_matrix(peaks, "plainflow", tol=1e-3, norm=1,
    ...                                            bounds=True, n_workers=2)
    >>> bool(np.all(lower <= D) and np.all(D <= upper)), round(float(D[1, 2]), 2)
    (True, 2.0)
    """
    name = _solver_name(solver)
    if "quiet" in options or "full" in options:
        raise ValueError("distance_matrix: the calls are quiet and return dist alone")
    if tol is not None and not (isinstance(tol, (int, float, np.integer, np.floating))
                                and not isinstance(tol, bool) and tol > 0):
        raise ValueError("distance_matrix: tol is a positive number, or None")
    shown = sys.stderr.isatty() if progress is None else bool(progress)
    try:
        import distributed
    except ImportError as missing:
        raise ImportError("distance_matrix needs Dask: pip install 'gridflow[dask]'") from missing
    seconds = _checked_timeout(timeout)
    deadline = None if seconds is None else time.monotonic() + seconds
    if client is not None:
        _check_client(client, n_workers)
    arrays = [_solvers._argument(rho, f"distance_matrix: densities[{k}]")
              for k, rho in enumerate(densities)]
    k = len(arrays)
    pairs = [(i, j) for j in range(k) for i in range(j)]
    workers = _local_workers(n_workers, len(pairs)) if client is None else None
    D = np.zeros((k, k))
    lower, upper = np.full((k, k), math.nan), np.full((k, k), math.nan)
    np.fill_diagonal(lower, 0)
    np.fill_diagonal(upper, 0)
    unconverged = []

    def answer() -> Union[np.ndarray, tuple[np.ndarray, np.ndarray, np.ndarray]]:
        if unconverged:
            warnings.warn(f"distance_matrix: {len(unconverged)} of {len(pairs)} pairs not converged "
                          f"to {tol:g}: " + ", ".join(f"({i}, {j})" for i, j in unconverged), stacklevel=3)
        return (D, lower, upper) if bounds else D

    if not pairs:
        return answer()

    def compute(on: Any, thread_counts: dict | None) -> None:
        scattered, futures, values = [], [], {}
        try:
            # Keys of their own: identical densities scattered by a call just before, whose keys
            # the scheduler is releasing, would otherwise be lost under this call.
            scattered = on.scatter(arrays, hash=False)
            futures = [on.submit(_pair_distance, name, scattered[i], scattered[j], tol, options,
                                 thread_counts, pure=False) for i, j in pairs]
            running = futures
            meter = _Progress(len(pairs), shown)
            while running:
                # Pair by pair as they end, so that the first to fail ends the call.
                ended, running = distributed.wait(running, timeout=_remaining(deadline),
                                                  return_when="FIRST_COMPLETED")
                for future in ended:
                    values[future.key] = future.result(timeout=_remaining(deadline))
                meter.show(len(values))
            meter.end()
        except BaseException as stopped:
            # A failed pair, Ctrl-C or the deadline ends the call: the pairs not yet run are not
            # run, and the densities leave the workers.
            on.cancel(futures + scattered)
            if seconds is not None and isinstance(stopped, _TIMEOUTS):
                left = [pair for pair, future in zip(pairs, futures) if future.key not in values]
                raise _timed_out(left if futures else pairs, len(pairs), seconds) from None
            raise
        for (i, j), future in zip(pairs, futures):
            pair = values[future.key]
            D[i, j] = D[j, i] = pair.dist
            lower[i, j] = lower[j, i] = pair.lower
            upper[i, j] = upper[j, i] = pair.upper
            if not pair.converged:
                unconverged.append((i, j))

    if client is not None:
        try:
            shares = _shares(client, deadline)
            client.run(_take_share, shares, callback_timeout=_remaining(deadline))
        except _TIMEOUTS:
            if seconds is None:
                raise
            raise _timed_out(pairs, len(pairs), seconds) from None
        compute(client, shares)
        return answer()
    share = max(1, _solvers.threads() // workers)
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", env={"GRIDFLOW_THREADS": str(share)})
    with cluster, distributed.Client(cluster) as local:
        processes = local.run(os.getpid)
        try:
            compute(local, None)
        except BaseException:
            # A pair still running holds its worker until the solver's last iteration, and
            # closing the cluster can wait for it: the workers are ours, and end at once, with
            # the cluster (its nannies would report each as lost and start another).
            nannies = logging.getLogger("distributed.nanny")
            level = nannies.level
            nannies.setLevel(logging.CRITICAL)
            try:
                for pid in processes.values():
                    _end_process(pid)
                local.close()
                cluster.close()
            finally:
                nannies.setLevel(level)
            raise
    return answer()


class _Progress:
    """"pairs done of pairs" on one line of sys.stderr, redrawn at most four times a second and
    at the end; nothing where not shown."""

    def __init__(self, total: int, shown: bool):
        self.total, self.shown, self.drawn = total, shown, -math.inf

    def show(self, done: int) -> None:
        now = time.monotonic()
        if self.shown and (now - self.drawn >= 0.25 or done == self.total):
            sys.stderr.write(f"\rdistance_matrix: {done} of {self.total} pairs done")
            sys.stderr.flush()
            self.drawn = now

    def end(self) -> None:
        if self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()


def _end_process(pid: int) -> None:
    """Ends a local worker process that may be in the middle of a solver's call."""
    import signal

    try:
        os.kill(pid, getattr(signal, "SIGKILL", signal.SIGTERM))
    except (ProcessLookupError, PermissionError):
        pass  # already gone


def _timed_out(left: list, total: int, seconds: float) -> TimeoutError:
    listed = ", ".join(f"({i}, {j})" for i, j in left)
    return TimeoutError(f"distance_matrix: {len(left)} of {total} pairs not done within "
                        f"{seconds:g} s, cancelled: {listed}")
