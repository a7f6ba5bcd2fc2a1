"""The l2 transport distances between all pairs of four bumps of unit mass on a 32 x 32 grid,
computed on a local Dask cluster of two worker processes and then one pair after the other.

The bumps sit at the corners of a square of side 0.5, so the distances are about 0.5 along a
side and 0.71 across. Run it as a script (python distance_matrix_example.py): the worker
processes import it anew, which is why the work sits under the __main__ guard.
"""

import time

import numpy as np

import gridflow


def bumps(n: int) -> list:
    x, y = np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n), indexing="ij")
    densities = []
    for cx, cy in [(0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)]:
        bump = np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / 0.01)
        densities.append(bump / bump.sum())
    return densities


def main() -> None:
    n = 32
    h = 1 / (n - 1)
    mu = (0.9 * h ** 2 / 8 * 1e-6) ** 0.5
    steps = dict(mu=mu, tau=0.9 * h ** 2 / 8 / mu, max_iter=20000, norm=2)
    densities = bumps(n)

    start = time.perf_counter()
    D = gridflow.distance_matrix(densities, "plainflow", n_workers=2, **steps)
    cluster_seconds = time.perf_counter() - start
    start = time.perf_counter()
    serial = np.zeros_like(D)
    for j in range(len(densities)):
        for i in range(j):
            serial[i, j] = serial[j, i] = gridflow.plainflow(densities[i], densities[j], **steps, quiet=True)
    serial_seconds = time.perf_counter() - start

    print(np.array2string(D, precision=4))
    print(f"all pairs on the cluster in {cluster_seconds:.2f} s (its start included), one after the "
          f"other in {serial_seconds:.2f} s; same values: {np.array_equal(D, serial)}")


if __name__ == "__main__":
    main()
