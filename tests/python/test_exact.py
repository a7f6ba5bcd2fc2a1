"""The solvers against exact solvers: with the l1 ground norm the grid problem is a minimum-cost
flow on the grid graph, which a linear program (HiGHS) or POT's network simplex solves exactly."""

import numpy as np
import ot
import pytest
import scipy.sparse as sparse
from scipy.optimize import linprog
from scipy.spatial.distance import cdist

import gridflow


def grid_incidence(n: int) -> sparse.csr_matrix:
    """The incidence matrix of the n x n grid graph (points in C order): a column per edge, +1 at
    the point it leaves, (i, j), and -1 at the point it enters, (i+1, j) for the edges along the
    first index, then (i, j+1) for those along the second."""
    index = np.arange(n * n).reshape(n, n)
    tail = np.concatenate([index[:-1, :].ravel(), index[:, :-1].ravel()])
    head = np.concatenate([index[1:, :].ravel(), index[:, 1:].ravel()])
    edges = np.arange(tail.size)
    return sparse.csr_matrix(
        (np.r_[np.ones(tail.size), -np.ones(tail.size)], (np.r_[tail, head], np.r_[edges, edges])),
        shape=(n * n, tail.size))


def edge_flows(flux: np.ndarray) -> np.ndarray:
    """The solver's flux as flows on the edges of grid_incidence: flux = h * flow, and the flux
    out of the last row and column leaves the grid, so it has no edge."""
    h = 1 / (flux.shape[0] - 1)
    return np.r_[flux[:-1, :, 0].ravel(), flux[:, :-1, 1].ravel()] / h


def balance_residual(flux: np.ndarray, source: np.ndarray, sink: np.ndarray) -> float:
    """How far the flux is from moving source onto sink: 0 exact, 1 for no flux."""
    incidence = grid_incidence(source.shape[0])
    excess = (source - sink).ravel()
    return np.abs(incidence @ edge_flows(flux) - excess).sum() / np.abs(excess).sum()


def grid_graph_cost(rho0: np.ndarray, rho1: np.ndarray) -> float:
    """min h * sum |f_e| over edge flows f with net outflow rho0 - rho1 at every point."""
    n = rho0.shape[0]
    incidence = grid_incidence(n)
    edges = incidence.shape[1]
    # f = forward - backward, both non-negative.
    result = linprog(np.ones(2 * edges), A_eq=sparse.hstack([incidence, -incidence]),
                     b_eq=(rho0 - rho1).ravel(), bounds=(0, None), method="highs")
    assert result.status == 0, result.message
    return result.fun / (n - 1)


def partial_transport_cost(rho0: np.ndarray, rho1: np.ndarray, mass: float) -> float:
    """min h * sum |f_e| over edge flows f and partial densities 0 <= t0 <= rho0, 0 <= t1 <= rho1
    of total mass each, with net outflow t0 - t1 at every point."""
    n = rho0.shape[0]
    points = n * n
    incidence = grid_incidence(n)
    edges = incidence.shape[1]
    # Variables: forward flows, backward flows, t0, t1.
    no_flow = sparse.csr_matrix((1, 2 * edges))
    nothing = sparse.csr_matrix((1, points))
    everything = sparse.csr_matrix(np.ones((1, points)))
    identity = sparse.identity(points, format="csr")
    constraints = sparse.vstack([
        sparse.hstack([incidence, -incidence, -identity, identity]),
        sparse.hstack([no_flow, everything, nothing]),
        sparse.hstack([no_flow, nothing, everything]),
    ])
    upper = np.r_[np.full(2 * edges, np.inf), rho0.ravel(), rho1.ravel()]
    result = linprog(np.r_[np.ones(2 * edges), np.zeros(2 * points)], A_eq=constraints,
                     b_eq=np.r_[np.zeros(points), mass, mass],
                     bounds=np.c_[np.zeros(upper.size), upper], method="highs")
    assert result.status == 0, result.message
    return result.fun / (n - 1)


def bump(n: int, centre: tuple, width: float) -> np.ndarray:
    x, y = np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n), indexing="ij")
    return np.exp(-((x - centre[0]) ** 2 + (y - centre[1]) ** 2) / width)


def unit(density: np.ndarray) -> np.ndarray:
    return density / density.sum()


def two_bumps(n):
    """bump_densities.m: one bump onto another, the flux positive along both axes."""
    return unit(bump(n, (0.3, 0.3), 0.02)), unit(bump(n, (0.7, 0.6), 0.02))


def split_bump(n):
    """A bump onto two narrower ones of different mass, back along the first axis: the flux's
    first component is negative, unlike two_bumps'."""
    return (unit(bump(n, (0.75, 0.3), 0.02)),
            unit(2 * bump(n, (0.25, 0.7), 0.01) + bump(n, (0.6, 0.85), 0.01)))


def random_pair(n):
    """Rough densities: every point sends and receives."""
    rng = np.random.default_rng(7)
    return unit(rng.random((n, n))), unit(rng.random((n, n)))


def corners(n):
    """A unit mass from one corner to the opposite one."""
    rho0 = np.zeros((n, n))
    rho1 = np.zeros((n, n))
    rho0[0, 0] = rho1[-1, -1] = 1
    return rho0, rho1


def unit_peaks(n):
    """unit_peak_densities.m: totals 60 and 75, values up to one."""
    return (bump(n, (0.3, 0.3), 0.02),
            bump(n, (0.7, 0.6), 0.02) + 0.5 * bump(n, (0.2, 0.8), 0.01))


def peak_on_floor(n):
    """rho0 is nowhere zero, so the partial density can take mass from anywhere, also from under
    rho1 where moving it costs little; totals 81 and 41."""
    return (0.02 + bump(n, (0.7, 0.3), 0.02),
            bump(n, (0.25, 0.75), 0.01) + 0.7 * bump(n, (0.8, 0.8), 0.005))


def plainflow_steps(n):
    """README's steps for plainflow: mu*tau at 0.9 of h^2/8, mu/tau = 1e-6."""
    h = 1 / (n - 1)
    mu = np.sqrt(0.9 * h**2 / 8 * 1e-6)
    return mu, 0.9 * h**2 / 8 / mu


# 20000 iterations as in plainflow_exact_test.m: dist within 1e-5 of the optimum on 32 x 32,
# where 4000 still miss it by 5e-4 to 2e-3 and the error swings on its way down.
PLAIN_ITERATIONS = 20000


@pytest.mark.parametrize("n", [16, 32])
@pytest.mark.parametrize("densities", [two_bumps, split_bump])
def test_plainflow_l1_is_the_grid_graph_min_cost_flow(densities, n):
    rho0, rho1 = densities(n)
    exact = grid_graph_cost(rho0, rho1)
    mu, tau = plainflow_steps(n)
    dist, flux, _ = gridflow.plainflow(rho0, rho1, mu, tau, PLAIN_ITERATIONS, 1, full=True, quiet=True)
    assert abs(dist - exact) / exact < 1e-3
    # The flux moves rho0 onto rho1 and costs dist: a feasible flow near the optimum, not a
    # right number by chance.
    assert balance_residual(flux, rho0, rho1) < 1e-4
    assert abs(np.abs(flux).sum() - dist) / dist < 1e-4


@pytest.mark.parametrize("densities", [two_bumps, split_bump, random_pair, corners])
def test_plainflow_l1_is_the_cityblock_wasserstein_distance(densities):
    n = 8
    h = 1 / (n - 1)
    rho0, rho1 = densities(n)
    i, j = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    points = np.c_[i.ravel() * h, j.ravel() * h]
    exact = ot.emd2(rho0.ravel(), rho1.ravel(), cdist(points, points, "cityblock"))
    mu, tau = plainflow_steps(n)
    dist = gridflow.plainflow(rho0, rho1, mu, tau, PLAIN_ITERATIONS, 1, quiet=True)
    assert abs(dist - exact) / exact < 1e-3


@pytest.mark.parametrize("warm_start", [False, True])
@pytest.mark.parametrize("densities, share", [(unit_peaks, 0.6), (unit_peaks, 0.3), (peak_on_floor, 0.6)])
def test_fracflow_l1_is_the_partial_transport_lp(densities, share, warm_start):
    n = 32
    h = 1 / (n - 1)
    rho0, rho1 = densities(n)
    mass = share * min(rho0.sum(), rho1.sum())
    exact = partial_transport_cost(rho0, rho1, mass)
    mu = np.sqrt(0.9 * h**2 / 8 * 1e-2)
    tau = 0.9 / (8 * mu / h**2 + 2)
    # Twice fracflow_exact_test.m's 3000 iterations: the smaller mass and the floor still miss
    # by 4e-4 and 5e-4 at 3000, at 6000 by 1.3e-4 at most, well inside its tolerance of 1e-3.
    result = gridflow.fracflow(rho0, rho1, mass, mu, 1, tau, 6000, warm_start, 1, full=True, quiet=True)
    assert abs(result.dist - exact) / exact < 1e-3
    # The partial densities within their bounds (the solver's, in single precision), with the
    # mass to the search's tolerance, and the flux moving one onto the other.
    t0, t1 = result.t_rho0, result.t_rho1
    assert np.all((t0 >= 0) & (t0 <= rho0.astype(np.float32)))
    assert np.all((t1 >= 0) & (t1 <= rho1.astype(np.float32)))
    assert t0.sum() == pytest.approx(mass, abs=0.002 + 1e-5 * mass)
    assert t1.sum() == pytest.approx(mass, abs=0.002 + 1e-5 * mass)
    assert balance_residual(result.M, t0, t1) < 1e-3
