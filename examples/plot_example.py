"""A picture of each solver's result, drawn by gridflow.plot and written as PNG files to the
folder given (the current one by default): plainflow_python.png (two bumps, certified to 1e-3),
fracflow_python.png (a strip and a smaller block, half the mass moving), mixflow_python.png
(species 1 turning into species 3 on the way) and symflow_python.png (a matrix density moved
and turned). Needs matplotlib: pip install "gridflow[plot]".

    python plot_example.py [folder]
"""

import math
import sys
from pathlib import Path

import numpy as np

import gridflow


def grid(n: int) -> tuple:
    return np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n), indexing="ij")


def bump(n: int, cx: float, cy: float, width: float = 0.01) -> np.ndarray:
    x, y = grid(n)
    values = np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / width)
    return values / values.sum()


def main(folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    written = []

    # plainflow, to a certified tolerance.
    rho0, rho1 = bump(64, 0.3, 0.3), bump(64, 0.7, 0.6)
    answer = gridflow.converged_distance("plainflow", rho0, rho1, 1e-3, norm=1)
    written.append(("plainflow_python.png", gridflow.plot(answer, rho0, rho1, norm=1)))

    # fracflow: 50 of the strip's mass moves onto the block (the block holds 64).
    n = 32
    h = 1 / (n - 1)
    x, y = grid(n)
    rho0, rho1 = (x < 0.25).astype(float), 2.0 * ((x > 0.75) & (y > 0.5))
    mu = math.sqrt(0.9 * h ** 2 / 8 * 1e-2)
    result = gridflow.fracflow(rho0, rho1, 50, mu, 1, 0.9 / (8 * mu / h ** 2 + 2), 3000, False, 1,
                               full=True, quiet=True)
    written.append(("fracflow_python.png", gridflow.plot(result, rho0, rho1, norm=1)))

    # mixflow: species 1 at one corner becomes species 3 at the other.
    n = 32
    h = 1 / (n - 1)
    zero = np.zeros((n, n))
    rho0 = np.stack([bump(n, 0.3, 0.3), zero, zero], axis=2)
    rho1 = np.stack([zero, zero, bump(n, 0.7, 0.7)], axis=2)
    mu = math.sqrt(0.9 * h ** 2 / 8 * 1e-5)
    sigma = 10 * mu
    result = gridflow.mixflow(rho0, rho1, 1, 1, 1, 0.5, mu, sigma, 0.9 / (8 * mu / h ** 2 + 4 * sigma),
                              20000, 1, 1, full=True, quiet=True)
    written.append(("mixflow_python.png", gridflow.plot(result, rho0, rho1, norm=1)))

    # symflow: the identity at one point becomes diag(2, 0.5, 0.5) at another.
    n = 16
    h = 1 / (n - 1)
    rho0, rho1 = np.zeros((n, n, 3, 3)), np.zeros((n, n, 3, 3))
    rho0[3, 3] = np.eye(3)
    rho1[12, 10] = np.diag([2, 0.5, 0.5])
    L = np.stack([[[0, 1, 0], [1, 0, 0], [0, 0, 0]], [[0, 0, 1], [0, 0, 0], [1, 0, 0]]], axis=2)
    s = sum((2 * np.linalg.norm(L[:, :, l], 2)) ** 2 for l in range(2))
    mu = math.sqrt(0.9 * h ** 2 / 8 * 1e-3)
    result = gridflow.symflow(rho0, rho1, L, 1, mu, mu, 0.9 / (8 * mu / h ** 2 + mu * s), 20000, 1, 1,
                              full=True, quiet=True)
    written.append(("symflow_python.png", gridflow.plot(result, rho0, rho1, norm=1)))

    for name, figure in written:
        figure.savefig(folder / name, dpi=100)
        print(f"{name}: {figure.axes[0].get_figure().get_suptitle()}")


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else Path.cwd())
