"""The residual helpers and converged_distance against the Octave functions on the same inputs,
the residuals' exact cases, and converged_distance's warnings and refusals."""

import re
import warnings

import numpy as np
import pytest

from conftest import scalar
from gridflow.convergence import converged_distance, flow_residual, matrixflow_residual, mixflow_residual


def complex_normal(rng, shape):
    return rng.normal(size=shape) + 1j * rng.normal(size=shape)


def bump(n, cx, cy, width=0.02):
    x, y = np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n), indexing="ij")
    return np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / width)


def bumps(n, mass=1.0):
    """Two smooth bumps of the same mass."""
    rho0, rho1 = bump(n, 0.3, 0.3), bump(n, 0.7, 0.6)
    return mass * rho0 / rho0.sum(), mass * rho1 / rho1.sum()


def peaks(n):
    """Values up to one, and masses that differ: what fracflow takes."""
    return bump(n, 0.3, 0.3), bump(n, 0.7, 0.6) + 0.5 * bump(n, 0.2, 0.8, 0.01)


def species(n):
    """Three species of equal total mass but unequal mass per species: mass must move and
    change species."""
    rho0 = np.stack([bump(n, 0.3, 0.3), 0.5 * bump(n, 0.7, 0.3), 0.2 * bump(n, 0.5, 0.5)], axis=2)
    rho1 = np.stack([0.5 * bump(n, 0.3, 0.7), bump(n, 0.7, 0.7), 0.2 * bump(n, 0.5, 0.5)], axis=2)
    return rho0 / rho0.sum(), rho1 / rho1.sum()


def matrices(n, complex_parts=False):
    """Two densities of positive definite 3 x 3 matrices (Hermitian with complex_parts) of unit
    total trace that vary over the grid, and a stack of two members."""
    rho0 = np.zeros((n, n, 3, 3), complex if complex_parts else float)
    rho1 = rho0.copy()
    for i, s in enumerate(np.linspace(0, 1, n)):
        for j, t in enumerate(np.linspace(0, 1, n)):
            rho0[i, j] = [[2 + s, 0.3 * t, 0.1], [0.3 * t, 1 + t, 0.2 * s], [0.1, 0.2 * s, 1.5]]
            rho1[i, j] = [[1.5, -0.2 * s, 0.1 * t], [-0.2 * s, 2 - s, 0.3], [0.1 * t, 0.3, 1 + s * t]]
            if complex_parts:
                rho0[i, j] += 1j * np.array([[0, 0.2 * s, -0.1], [-0.2 * s, 0, 0.1 * t], [0.1, -0.1 * t, 0]])
                rho1[i, j] += 1j * np.array([[0, -0.1, 0.2 * t], [0.1, 0, -0.3 * s], [-0.2 * t, 0.3 * s, 0]])
    L = np.stack([[[1, 0.5, 0], [0.5, 0, 0.2], [0, 0.2, -1]], [[0, 1, 0.3], [1, 0.5, 0], [0.3, 0, 0.2]]], axis=2)
    if complex_parts:
        L = L + 1j * np.stack([np.zeros((3, 3)), [[0, 0.4, 0], [-0.4, 0, 0.1], [0, -0.1, 0]]], axis=2)
    return rho0 / np.einsum("rsaa->", rho0).real, rho1 / np.einsum("rsaa->", rho1).real, L


# --- The residual helpers against Octave: on a solver's fields after too few iterations to
# converge, and on random fields. The solver runs in Octave and overwrites the random fields.

PLAIN_STEPS = "h = 1 / (rows(rho0) - 1); mu = sqrt(0.9 * h^2 / 8 * 1e-6); tau = 0.9 * h^2 / 8 / mu;"
MIX_STEPS = ("h = 1 / (rows(rho0) - 1); mu = sqrt(0.9 * h^2 / 8 * 1e-5); sigma = 10 * mu; "
             "tau = 0.9 / (8 * mu / h^2 + 4 * sigma);")
MATRIX_STEPS = ("h = 1 / (rows(rho0) - 1); s = (2 * norm(L(:, :, 1)))^2 + (2 * norm(L(:, :, 2)))^2; "
                "mu = sqrt(0.9 * h^2 / 8 * 1e-3); sigma = mu; tau = 0.9 / (8 * mu / h^2 + sigma * s);")


@pytest.mark.parametrize("norm, solve", [
    (1, PLAIN_STEPS + "[~, U, Phi] = plainflow(rho0, rho1, mu, tau, 300, 1);"),
    (2, PLAIN_STEPS + "[~, U, Phi] = plainflow(rho0, rho1, mu, tau, 300, 2);"),
    (1, ""),
    (2, ""),
], ids=["plainflow l1", "plainflow l2", "random l1", "random l2"])
def test_flow_residual_matches_octave(octave, norm, solve):
    n = 16
    rho0, rho1 = bumps(n)
    rng = np.random.default_rng(norm)
    fields = {"U": rng.normal(size=(n, n, 2)) * 1e-2, "Phi": rng.normal(size=(n, n))}
    values = octave.run(f"{solve} [residual, gap] = flow_residual(rho0, rho1, U, Phi, {norm});",
                        {"rho0": rho0, "rho1": rho1, **fields}, ("U", "Phi", "residual", "gap"))
    residual, gap = flow_residual(rho0, rho1, values["U"], values["Phi"], norm)
    assert residual == pytest.approx(scalar(values, "residual"), rel=1e-12)
    assert gap == pytest.approx(scalar(values, "gap"), rel=1e-12, abs=1e-13)
    assert flow_residual(rho0, rho1, values["U"]) == residual


def test_flow_residual_of_partial_densities_matches_octave(octave):
    rho0, rho1 = peaks(32)
    values = octave.run("h = 1 / 31; mu = sqrt(0.9 * h^2 / 8 * 1e-2); tau = 0.9 / (8 * mu / h^2 + 2);"
                        "[~, M, ~, t0, t1] = fracflow(rho0, rho1, 10, mu, 1, tau, 200, true, 1);"
                        "residual = flow_residual(t0, t1, M);",
                        {"rho0": rho0, "rho1": rho1}, ("M", "t0", "t1", "residual"))
    residual = flow_residual(values["t0"], values["t1"], values["M"])
    assert residual == pytest.approx(scalar(values, "residual"), rel=1e-12)
    assert residual > 1e-3


@pytest.mark.parametrize("solve", [
    MIX_STEPS + "[~, U, W, ~] = mixflow(rho0, rho1, 1, 2, 1.5, 0.5, mu, sigma, tau, 200, 1, 1);",
    "",
], ids=["mixflow", "random"])
def test_mixflow_residual_matches_octave(octave, solve):
    n = 8
    rho0, rho1 = species(n)
    rng = np.random.default_rng(3)
    fields = {"U": rng.normal(size=(n, n, 3, 2)) * 1e-2, "W": rng.normal(size=(n, n, 3)) * 1e-2}
    values = octave.run(f"{solve} residual = mixflow_residual(rho0, rho1, 1, 2, 1.5, U, W);",
                        {"rho0": rho0, "rho1": rho1, **fields}, ("U", "W", "residual"))
    residual = mixflow_residual(rho0, rho1, 1, 2, 1.5, values["U"], values["W"])
    assert residual == pytest.approx(scalar(values, "residual"), rel=1e-12)


@pytest.mark.parametrize("complex_parts, solve", [
    (False, MATRIX_STEPS + "[~, U, W, ~] = symflow(rho0, rho1, L, 1, mu, sigma, tau, 200, 1, 1);"),
    (True, MATRIX_STEPS + "[~, U, W, ~] = hermflow(rho0, rho1, L, 1, mu, sigma, tau, 200, 2, 1);"),
    (True, ""),
], ids=["symflow", "hermflow", "random complex"])
def test_matrixflow_residual_matches_octave(octave, complex_parts, solve):
    n = 4
    rho0, rho1, L = matrices(n, complex_parts)
    rng = np.random.default_rng(4)
    if not solve:
        L = np.concatenate([L, complex_normal(rng, (3, 3, 1))], axis=2)
    fields = {"U": complex_normal(rng, (n, n, 3, 3, 2)) * 1e-2,
              "W": complex_normal(rng, (n, n, 3, 3, 3)) * 1e-2}
    values = octave.run(f"{solve} residual = matrixflow_residual(rho0, rho1, L, U, W);",
                        {"rho0": rho0, "rho1": rho1, "L": L, **fields}, ("U", "W", "residual"))
    residual = matrixflow_residual(rho0, rho1, L, values["U"], values["W"])
    assert residual == pytest.approx(scalar(values, "residual"), rel=1e-12)


# --- Exact cases: fluxes built move by move from what the fields mean carry rho0 exactly onto
# rho1 (residual 0); zero fluxes score 1.

def moves(n, amount, count, seed):
    """A change of density, rho0 - rho1, and the flux that carries it out: each move takes an
    amount from a point to its neighbour along index k, which is that amount times h in
    U[..., k] at the first of the two points. No move leaves the grid."""
    rng = np.random.default_rng(seed)
    h = 1 / (n - 1)
    first = amount(rng)
    moved = np.zeros((n, n) + first.shape, first.dtype)
    U = np.zeros((n, n) + first.shape + (2,), first.dtype)
    for _ in range(count):
        k = rng.integers(2)
        start = rng.integers(0, n - 1 if k == 0 else n), rng.integers(0, n - 1 if k == 1 else n)
        end = (start[0] + 1, start[1]) if k == 0 else (start[0], start[1] + 1)
        value = amount(rng)
        moved[start] += value
        moved[end] -= value
        U[start][..., k] += value * h
    return moved, U


@pytest.mark.parametrize("norm", [1, 2])
def test_flow_residual_exact_cases(norm):
    n = 8
    moved, U = moves(n, lambda rng: np.array(rng.normal()), 200, seed=norm)
    rho0, rho1 = np.maximum(moved, 0), np.maximum(-moved, 0)
    assert flow_residual(rho0, rho1, U) < 1e-12
    assert flow_residual(rho0, rho1, 0 * U) == 1.0
    assert flow_residual(rho0, rho1, -U) == pytest.approx(2.0, rel=1e-12)
    # For a flux that balances the densities, the subtracted term is a lower bound of its cost
    # whatever the potential: the gap is not negative.
    scales = np.array([1, 10, 0.1, 1e3, 1e-3])[:, None, None]
    for potential in np.random.default_rng(5).normal(size=(5, n, n)) * scales:
        assert flow_residual(rho0, rho1, U, potential, norm).gap > -1e-12


def test_flow_gap_closes_on_a_potential_of_unit_slope():
    # One unit one step along the first index, and a potential rising by h per step along it.
    n, h = 4, 1 / 3
    rho0 = np.zeros((n, n)); rho0[0, 0] = 1
    rho1 = np.zeros((n, n)); rho1[1, 0] = 1
    U = np.zeros((n, n, 2)); U[0, 0, 0] = h
    Phi = np.repeat(np.arange(n)[:, None] * h, n, axis=1)
    assert flow_residual(rho0, rho1, U, Phi, 1).gap == pytest.approx(0, abs=1e-12)
    assert flow_residual(rho0, rho1, U, Phi.T, 1).gap == pytest.approx(1, abs=1e-12)


def test_mixflow_residual_exact_cases():
    n, costs = 8, (1.0, 2.0, 1.5)
    moved, U = moves(n, lambda rng: rng.normal(size=3), 200, seed=3)
    # A positive W carries c units of mass from the second species of its pair to the first.
    rng = np.random.default_rng(6)
    W = np.zeros((n, n, 3))
    W[rng.integers(n, size=20), rng.integers(n, size=20), rng.integers(3, size=20)] = rng.normal(size=20)
    for pair, (first, second) in enumerate([(0, 1), (1, 2), (0, 2)]):
        moved[:, :, first] -= costs[pair] * W[:, :, pair]
        moved[:, :, second] += costs[pair] * W[:, :, pair]
    rho0, rho1 = np.maximum(moved, 0), np.maximum(-moved, 0)
    assert mixflow_residual(rho0, rho1, *costs, U, W) < 1e-12
    assert mixflow_residual(rho0, rho1, *costs, 0 * U, 0 * W) == 1.0


def test_matrixflow_residual_exact_cases():
    n = 4
    moved, U = moves(n, lambda rng: complex_normal(rng, (3, 3)), 60, seed=4)
    rng = np.random.default_rng(7)
    L = complex_normal(rng, (3, 3, 3))
    W = complex_normal(rng, (n, n, 3, 3, 3))
    for l in range(3):
        moved += W[..., l] @ L[:, :, l] - L[:, :, l] @ W[..., l]
    rho1 = complex_normal(rng, moved.shape)
    rho0 = rho1 + moved
    assert matrixflow_residual(rho0, rho1, L, U, W) < 1e-12
    assert matrixflow_residual(rho0, rho1, L, 0 * U, 0 * W) == 1.0


# --- converged_distance against Octave's: the same attempts, the same lines and warnings, the
# same distance and fields bit for bit.

R0, R1 = bumps(8)
P0, P1 = peaks(32)
S0, S1 = species(8)
M0, M1, ML = matrices(4)
C0, C1, CL = matrices(4, complex_parts=True)
H8 = 1 / 7

COMPARED = {
    "plainflow l1, mass 3": ("plainflow", *bumps(8, 3.0), 1e-2, {"norm": 1}),
    "plainflow, its own step": ("plainflow", R0, R1, 1e-2, {"step": "plain"}),
    "plainflow, given steps": ("plainflow", R0, R1, 1e-3, {"mu": 0.05, "tau": 0.9 * H8 ** 2 / 8 / 0.05,
                                                          "iterations": 100, "max_iterations": 1600}),
    "plainflow, totals differ": ("plainflow", R0, 2 * R1, 1e-3, {"mu": 0.05, "tau": 0.9 * H8 ** 2 / 8 / 0.05,
                                                              "iterations": 2.5, "max_iterations": 5}),
    "fracflow": ("fracflow", P0, P1, 1e-2, {"mass": 10, "warm_start": False}),
    "mixflow": ("mixflow", 3 * S0, 3 * S1, 1e-3, {"costs": [1, 2, 1], "lam": 0.5}),
    "symflow": ("symflow", 2 * M0, 2 * M1, 1e-3, {"L": ML, "iterations": 40, "max_iterations": 80}),
    "hermflow": ("hermflow", 5 * C0, 5 * C1, 1e-3,
                 {"L": CL, "norm": 1, "norm_w": 2, "iterations": 40, "max_iterations": 80}),
    "mixflow, coarse to fine": ("mixflow", *species(32), 1e-3, {"costs": [1, 2, 1], "coarse_to_fine": True}),
    "hermflow, coarse to fine": ("hermflow", *matrices(32, complex_parts=True)[:2], 1e-3,
                                 {"L": CL, "coarse_to_fine": True, "iterations": 40, "max_iterations": 80}),
}
OUTPUTS = {"plainflow": 2, "fracflow": 4, "mixflow": 3, "symflow": 3, "hermflow": 3}


def octave_converged_distance(octave, solver, rho0, rho1, tol, options):
    """Octave's converged_distance on the same arguments: its outputs, printed lines and
    warnings."""
    names = {"lam": "lambda"}
    pairs = "".join(f", '{names.get(name, name)}', option_{name}" for name in options)
    fields = [f"o{k}" for k in range(OUTPUTS[solver])]
    call = f"[dist, report, {', '.join(fields)}] = converged_distance('{solver}', rho0, rho1, {tol!r}{pairs});"
    values = octave.run(
        f"lines = evalc(\"{call}\"); iterations = report.iterations; residual = report.residual;"
        "gap = report.gap; converged = report.converged; total = report.total_iterations;",
        {"rho0": rho0, "rho1": rho1, **{f"option_{name}": value for name, value in options.items()}},
        ("lines", "dist", "iterations", "residual", "gap", "converged", "total", *fields))
    lines = "".join(values.pop("lines")).splitlines()
    values["printed"] = [line for line in lines if line.startswith(("converged_distance:", "convergedflow:"))]
    values["warned"] = [line.removeprefix("warning: ") for line in lines
                        if line.startswith("warning: converged_distance:")]
    values["fields"] = [values[field] for field in fields]
    return values


def without_seconds(lines):
    return [re.sub(r"\([0-9.e+-]+ s\)$", "(s)", line) for line in lines]


@pytest.mark.parametrize("solver, rho0, rho1, tol, options", COMPARED.values(), ids=COMPARED.keys())
def test_converged_distance_matches_octave(octave, capsys, solver, rho0, rho1, tol, options):
    expected = octave_converged_distance(octave, solver, rho0, rho1, tol, options)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        dist, report, result = converged_distance(solver, rho0, rho1, tol, **options)
    assert report.iterations == scalar(expected, "iterations")
    assert report.total_iterations == scalar(expected, "total")
    assert dist == scalar(expected, "dist") == result.dist
    for mine, theirs in zip(result[1:], expected["fields"], strict=True):
        np.testing.assert_array_equal(mine, theirs)
    assert report.residual == pytest.approx(scalar(expected, "residual"), rel=1e-12)
    assert report.gap == pytest.approx(scalar(expected, "gap"), rel=1e-12, abs=1e-13, nan_ok=True)
    assert report.converged == bool(scalar(expected, "converged"))
    assert without_seconds(capsys.readouterr().out.splitlines()) == without_seconds(expected["printed"])
    assert [str(warning.message) for warning in caught] == expected["warned"]


NEGATIVE = "converged_distance: the densities have negative entries: the distance means nothing"
PRE_WORK = {
    "negative entries": ("plainflow", -R0, -R1, {"mu": 0.05, "tau": 0.05}, NEGATIVE),
    "negative diagonal": ("symflow", M0 * np.where(np.eye(3) == 1, -1, 1), M1, {"L": ML}, NEGATIVE),
    "totals differ": ("plainflow", R0, 2 * R1, {"mu": 0.05, "tau": 0.05},
                      "converged_distance: the totals differ (1 and 2): no flux can balance them"),
    "traces differ": ("hermflow", C0, 3 * C1, {"L": CL},
                      "converged_distance: the totals differ (1 and 3): no flux can balance them"),
    "mass above a total": ("fracflow", P0, P1, {"mass": 1e6},
                           "converged_distance: the mass is above a density's total: no partial density holds it"),
    "plainflow's steps": ("plainflow", R0, R1, {"mu": 1, "tau": H8 ** 2},
                          "converged_distance: the steps are 8 times the stability bound: the iteration may diverge"),
    "mixflow's steps": ("mixflow", S0, S1, {"costs": [1, 1, 1], "mu": 1, "sigma": 1, "tau": 1},
                        "converged_distance: the steps are 396 times the stability bound: the iteration may diverge"),
}


@pytest.mark.parametrize("solver, rho0, rho1, options, message", PRE_WORK.values(), ids=PRE_WORK.keys())
def test_warns_before_any_work(capsys, solver, rho0, rho1, options, message):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning) as warned:
            converged_distance(solver, rho0, rho1, 1e-3, **options)
    assert str(warned.value) == message
    assert capsys.readouterr().out == ""


SOLVER = "converged_distance: SOLVER is one of plainflow, fracflow, mixflow, symflow, hermflow"
GRID = "converged_distance: RHO0 and RHO1 are densities of the same n x n grid, n >= 2"
TOL = "converged_distance: TOL is a positive number"
NO_SUCH_STEP = "converged_distance: this solver takes no such step"
ALL_STEPS = "converged_distance: give all of the solver's steps, or none"
COSTS = "converged_distance: mixflow needs its 'costs', [C_C12, C_C23, C_C13]"
CAP = "converged_distance: MAX_ITERATIONS is a whole number from 1 to 2147483647"
# A cap that is no whole count a solver takes would let the attempts double without end.
CAPS = {"NaN": np.nan, "Inf": np.inf, "a fraction": 5.5, "zero": 0, "negative": -4,
        "beyond int": 2 ** 31, "two numbers": [64, 128], "complex": 64j}
REFUSED = [
    (("symbolprobe", R0, R1, 1e-3), {}, SOLVER),
    ((None, R0, R1, 1e-3), {}, SOLVER),
    (("plainflow", R0, R1[:4, :4], 1e-3), {}, GRID),
    (("plainflow", R0[:1, :1], R1[:1, :1], 1e-3), {}, GRID),
    (("plainflow", R0[:, :4], R1[:, :4], 1e-3), {}, GRID),
    (("plainflow", R0, R1, 0), {}, TOL),
    (("plainflow", R0, R1, np.nan), {}, TOL),
    (("plainflow", R0, R1, [1e-3, 1e-2]), {}, TOL),
    (("plainflow", R0, R1, 1e-3j), {}, TOL),
    (("plainflow", R0, R1, 1e-3), {"mu": 1}, ALL_STEPS),
    (("plainflow", R0, R1, 1e-3), {"mu": 1, "tau": 1, "sigma": 1}, NO_SUCH_STEP),
    (("mixflow", S0, S1, 1e-3), {"costs": [1, 1, 1], "nu": 1}, NO_SUCH_STEP),
    (("fracflow", P0, P1, 1e-3), {"mass": 10, "mu": 1, "tau": 1}, ALL_STEPS),
    (("fracflow", P0, P1, 1e-3), {}, "converged_distance: fracflow needs its 'mass'"),
    (("fracflow", P0, P1, 1e-3), {"mass": 10, "coarse_to_fine": True},
     "converged_distance: fracflow is not solved coarse to fine"),
    (("mixflow", S0, S1, 1e-3), {"costs": [1, 1, 1], "mu": 1, "sigma": 1, "tau": 1, "coarse_to_fine": True},
     "converged_distance: COARSE_TO_FINE chooses the steps of every grid: give none"),
    (("mixflow", S0, S1, 1e-3), {"costs": [1, 1, 1], "coarse_to_fine": "yes"},
     "converged_distance: COARSE_TO_FINE is true or false"),
    (("plainflow", R0, R1, 1e-3), {"step": "fast"}, "converged_distance: STEP is 'preconditioned' or 'plain'"),
    (("mixflow", S0, S1, 1e-3), {"costs": [1, 1, 1], "step": "plain"},
     "converged_distance: STEP is for plainflow without given steps"),
    # The certified solve refuses what makes its bounds meaningless.
    (("plainflow", -R0, -R1, 1e-3), {}, "rho0 and rho1 must be non-negative"),
    (("plainflow", R0, 2 * R1, 1e-3), {}, "the totals of rho0 and rho1 differ: 1 against 2"),
    (("plainflow", np.where(R0 == R0.max(), np.nan, R0), R1, 1e-3), {}, "rho0 and rho1 must be finite"),
    (("mixflow", S0, S1, 1e-3), {}, COSTS),
    (("mixflow", S0, S1, 1e-3), {"costs": [1, 2]}, COSTS),
    (("hermflow", C0, C1, 1e-3), {}, "converged_distance: hermflow needs its 'L', a 3 x 3 x ell stack"),
    (("symflow", M0, M1, 1e-3), {"L": np.ones((2, 2, 2))},
     "converged_distance: symflow needs its 'L', a 3 x 3 x ell stack"),
    # Densities not of the solver's shape, which the grid's problem would misread.
    (("mixflow", R0, R1, 1e-3), {"costs": [1, 1, 1]},
     "converged_distance: RHO0 and RHO1 are real n x n x 3 densities of one grid"),
    (("symflow", C0, C1, 1e-3), {"L": np.eye(3)},
     "converged_distance: RHO0 and RHO1 are real n x n x 3 x 3 densities of one grid"),
    (("plainflow", R0, R1, 1e-3), {"mu": [1e-3, 1], "tau": 1}, "converged_distance: mu is a real number"),
    *((("plainflow", R0, R1, 1e-3), {"max_iterations": cap}, CAP) for cap in [*CAPS.values(), "64", None]),
]


@pytest.mark.parametrize("arguments, options, message", REFUSED)
def test_refusals(arguments, options, message):
    with pytest.raises(ValueError) as refused:
        converged_distance(*arguments, **options)
    assert str(refused.value) == message


@pytest.mark.parametrize("cap", CAPS.values(), ids=CAPS.keys())
def test_octave_refuses_the_same_caps_with_the_same_message(octave, cap):
    values = octave.run("try; converged_distance('plainflow', rho0, rho1, 1e-3, 'max_iterations', cap);"
                        " message = 'none'; catch failure; message = failure.message; end",
                        {"rho0": R0, "rho1": R1, "cap": cap}, ("message",))
    assert str(values["message"][0]) == CAP


# --- The residual helpers' refusals: inputs that do not fit one another, and selectors and
# costs that are not what they name.

FIELDS_U, FIELDS_PHI = np.zeros((8, 8, 2)), np.zeros((8, 8))
SPECIES_U, SPECIES_W = np.zeros((8, 8, 3, 2)), np.zeros((8, 8, 3))
MATRIX_U, MATRIX_W = np.zeros((4, 4, 3, 3, 2)), np.zeros((4, 4, 3, 3, 2))
RESIDUAL_REFUSALS = [
    (flow_residual, (R0, R1, FIELDS_U, FIELDS_PHI, True), "flow_residual: NORMTYPE must be 1 or 2"),
    (flow_residual, (R0, R1, FIELDS_U, FIELDS_PHI, 3), "flow_residual: NORMTYPE must be 1 or 2"),
    (flow_residual, (R0, R1, FIELDS_U, FIELDS_PHI, [1, 2]), "flow_residual: NORMTYPE must be 1 or 2"),
    (flow_residual, (R0, R1[:4, :4], FIELDS_U), "flow_residual: RHO0 and RHO1 are n x n densities of the same grid"),
    (flow_residual, (R0[:, :4], R1[:, :4], FIELDS_U), "flow_residual: RHO0 and RHO1 are n x n densities of the same grid"),
    (flow_residual, (R0, R1, FIELDS_U[:, :, :1]), "flow_residual: U is 8 x 8 x 2, as the solver returns it"),
    (flow_residual, (R0, R1, FIELDS_U, FIELDS_PHI[:4], 1), "flow_residual: PHI is 8 x 8, as the solver returns it"),
    (flow_residual, (R0, R1, "U"), "flow_residual: U is an array of numbers"),
    (mixflow_residual, (S0, S1, 1, 1, 1, SPECIES_U, SPECIES_W[:, :, :2]),
     "mixflow_residual: W is 8 x 8 x 3, as the solver returns it"),
    (mixflow_residual, (S0, S1, 1, 1, 1, SPECIES_U[:, :, 0], SPECIES_W),
     "mixflow_residual: U is 8 x 8 x 3 x 2, as the solver returns it"),
    (mixflow_residual, (S0, S1, True, 1, 1, SPECIES_U, SPECIES_W), "mixflow_residual: C_C12, C_C23 and C_C13 are real numbers"),
    (mixflow_residual, (S0, S1, 1, [1, 2], 1, SPECIES_U, SPECIES_W), "mixflow_residual: C_C12, C_C23 and C_C13 are real numbers"),
    (mixflow_residual, (R0, R1, 1, 1, 1, SPECIES_U, SPECIES_W),
     "mixflow_residual: RHO0 and RHO1 are n x n x 3 densities of the same grid"),
    (matrixflow_residual, (M0, M1, 1, MATRIX_U, MATRIX_W[..., :1]), "matrixflow_residual: L is a 3 x 3 x ell stack"),
    (matrixflow_residual, (M0, M1, np.ones((2, 2, 2)), MATRIX_U, MATRIX_W), "matrixflow_residual: L is a 3 x 3 x ell stack"),
    (matrixflow_residual, (M0, M1, ML[:, :, :1], MATRIX_U, MATRIX_W),
     "matrixflow_residual: W is 4 x 4 x 3 x 3 x 1, as the solver returns it"),
    (matrixflow_residual, (M0, M1, ML, MATRIX_U[..., :1], MATRIX_W),
     "matrixflow_residual: U is 4 x 4 x 3 x 3 x 2, as the solver returns it"),
    (matrixflow_residual, (M0[..., 0], M1[..., 0], ML, MATRIX_U, MATRIX_W),
     "matrixflow_residual: RHO0 and RHO1 are n x n x 3 x 3 densities of the same grid"),
]


@pytest.mark.parametrize("helper, arguments, message", RESIDUAL_REFUSALS,
                         ids=[f"{helper.__name__}-{k}" for k, (helper, _, _) in enumerate(RESIDUAL_REFUSALS)])
def test_residual_helpers_refuse_inputs_that_do_not_fit(helper, arguments, message):
    with pytest.raises(ValueError) as refused:
        helper(*arguments)
    assert str(refused.value) == message


# Each doubled attempt continues from the one before; the result is the cold call's of the last
# count, bit for bit. Given steps keep the densities unscaled, so the solver's own call compares.
CONTINUED = {
    "plainflow": ("plainflow", R0, R1, {"mu": 0.05, "tau": 0.9 * H8 ** 2 / 8 / 0.05},
                  (0.05, 0.9 * H8 ** 2 / 8 / 0.05), (2,)),
    "mixflow": ("mixflow", S0, S1, {"costs": [1, 2, 1], "mu": 1e-3, "sigma": 1e-2, "tau": 0.1},
                (1, 2, 1, 1, 1e-3, 1e-2, 0.1), (2, 1)),
    "hermflow": ("hermflow", C0, C1, {"L": CL, "mu": 1e-3, "sigma": 1e-2, "tau": 0.1},
                 (CL, 1, 1e-3, 1e-2, 0.1), (2, 1)),
    "fracflow without warm start": ("fracflow", P0, P1, {"mass": 10, "mu": 1e-4, "nu": 1, "tau": 0.3,
                                                         "warm_start": False}, (10, 1e-4, 1, 0.3), (False, 1)),
}


@pytest.mark.parametrize("solver, rho0, rho1, options, steps, norms", CONTINUED.values(), ids=CONTINUED)
def test_attempts_continue_to_the_result_from_zero(solver, rho0, rho1, options, steps, norms):
    import gridflow

    with pytest.warns(UserWarning, match="not converged"):
        dist, report, result = converged_distance(solver, rho0, rho1, 1e-12, iterations=16,
                                                  max_iterations=64, **options)
    assert report.iterations == report.total_iterations == 64, "16 + 16 + 32 continued"
    cold = getattr(gridflow, solver)(rho0, rho1, *steps, 64, *norms, full=True, quiet=True)
    assert dist == cold.dist
    for mine, theirs in zip(result, cold):
        np.testing.assert_array_equal(mine, theirs)


def test_attempts_from_zero_count_every_iteration_they_run():
    # fracflow's warm start makes each attempt start from zero: 16 + 32 + 64 iterations run.
    with pytest.warns(UserWarning, match="not converged"):
        _, report, _ = converged_distance("fracflow", P0, P1, 1e-12, mass=10, iterations=16,
                                          max_iterations=64)
    assert (report.iterations, report.total_iterations) == (64, 112)


def test_results_show_their_arrays_by_shape():
    answer = converged_distance("plainflow", R0, R1, 1e-2, norm=1)
    shown = repr(answer)
    assert "result=PlainflowResult(dist=" in shown and "U=<8 x 8 x 2 float64 array>" in shown
    assert "Phi=<8 x 8 float64 array>" in shown and "report=ConvergenceReport(" in shown
    assert len(shown) < 1000
