"""Whether a solver's result has converged, and a distance run until it has.

The solvers run the iterations they are given and test nothing. The residual helpers measure
how far the returned fields are from balancing the densities, by the compiled module the Octave
package's helpers of the same names call; converged_distance doubles the iterations until they
are close enough, as the Octave function does, with the same messages. What it iterates on
at a grid (the densities restricted and scaled, the steps) comes from the compiled module the
Octave function calls too, so that its distances equal Octave's bit for bit.
"""

from __future__ import annotations

import math
import time
import warnings
from dataclasses import dataclass
from typing import Any, Callable, NamedTuple, Optional, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _flavours, _solvers
from ._flavours import TRANSPORT_SOLVERS

# The most iterations a solver runs in a call: its count is an int.
_LARGEST_COUNT = 2 ** 31 - 1


class FlowResidual(NamedTuple):
    """flow_residual's two measures: the relative mass-balance residual and the relative
    primal-dual gap."""

    residual: float
    gap: float


class ConvergenceReport(NamedTuple):
    """How converged_distance ended: the iterations (of the last attempt; of all levels for the
    certified solve and coarse to fine), the residual and gap of the result (NaN for the solvers
    without one), whether it met the tolerance, and the seconds taken. The certified solve
    (plainflow without given steps) also gives the distance's lower and upper bound; it and
    coarse_to_fine the iterations of each level, coarsest first; the others NaN and ().
    total_iterations is what the solver ran in all, every attempt and level counted (an attempt
    that continues from the one before runs only the iterations it adds)."""

    iterations: int
    residual: float
    gap: float
    converged: bool
    seconds: float
    lower: float = math.nan
    upper: float = math.nan
    levels: tuple = ()
    total_iterations: int = 0


class ConvergedDistance(NamedTuple):
    """converged_distance's answer: the distance, the report and the solver's full result of
    the last attempt, all scaled back to the densities given. Its repr shows the result's arrays
    by their shapes."""

    dist: float
    report: ConvergenceReport
    result: Any

    __repr__ = _solvers.brief_repr


def flow_residual(rho0: ArrayLike, rho1: ArrayLike, U: ArrayLike, Phi: Optional[ArrayLike] = None,
                  norm: Optional[int] = None) -> Union[float, FlowResidual]:
    """How far a plainflow or fracflow result is from converged.

    The residual is the relative mass-balance residual of the flux U (n x n x 2, as plainflow
    returns it) between the n x n densities rho0 and rho1,
    sum(|div U - (rho0 - rho1)|) / sum(|rho0 - rho1|), div the divergence the solvers use
    (backward differences over h = 1/(n-1), no flux from outside the grid). 0 means U moves rho0
    exactly onto rho1; a zero flux scores 1. For fracflow pass its partial densities t_rho0,
    t_rho1 and its flux M.

    Given plainflow's potential Phi and the ground norm (1 or 2) too, it also returns the
    relative primal-dual gap (cost of U - sum(Phi * (rho1 - rho0)) / s) / cost of U, the cost
    formed as dist is and s >= 1 the factor that makes the gradient of Phi/s at most 1 in the
    dual norm, so that the subtracted term is a lower bound of the exact distance. Far from
    convergence the gap can be large either way; |gap| falls towards 0 as the iteration
    converges.

    Both below 1e-3: converged as far as the grid allows. A residual of 0.1 or more means too
    few iterations, or steps that make the iteration diverge.

    Returns
    -------
    The residual, or a FlowResidual (residual, gap) when Phi and norm are given.

    Raises ValueError for inputs that do not fit one another: densities that are not n x n
    alike, a U that is not n x n x 2 or a Phi not n x n, a norm other than the number 1 or 2.

    Examples
    --------
    One unit moves from point (0, 0) to (1, 0) of a 4 x 4 grid: a flux of h along the first
    index balances it, and a potential rising by h per step along that index closes the gap.

    >>> import numpy as np
    >>> n = 4; h = 1 / (n - 1)
    >>> rho0 = np.zeros((n, n)); rho0[0, 0] = 1
    >>> rho1 = np.zeros((n, n)); rho1[1, 0] = 1
    >>> U = np.zeros((n, n, 2)); U[0, 0, 0] = h
    >>> flow_residual(rho0, rho1, U), flow_residual(rho0, rho1, 0 * U)
    (0.0, 1.0)
    >>> Phi = np.repeat(np.arange(n)[:, None] * h, n, axis=1)
    >>> residual, gap = flow_residual(rho0, rho1, U, Phi, 1)
    >>> abs(gap) < 1e-12
    True
    """
    if (Phi is None) != (norm is None):
        raise ValueError("flow_residual: give RHO0, RHO1, U, and for the gap PHI and NORMTYPE too")
    arrays = [_numbers("flow_residual", name, values)
              for name, values in (("RHO0", rho0), ("RHO1", rho1), ("U", U))]
    if Phi is None:
        return _measured(1, 1, *arrays)[0]
    arrays.append(_numbers("flow_residual", "PHI", Phi))
    return FlowResidual(*_measured(1, 2, *arrays, _solvers._argument(norm, "flow_residual: NORMTYPE")))


def mixflow_residual(rho0: ArrayLike, rho1: ArrayLike, c12: float, c23: float, c13: float,
                     U: ArrayLike, W: ArrayLike) -> float:
    """How far a mixflow result is from converged.

    The relative residual of the balance of every species at every point,
    sum(|div U_s + E_s - (rho0_s - rho1_s)|) / sum(|rho0 - rho1|) over points and species, div
    the divergence of species s's flux U[:, :, s, :] by backward differences over h = 1/(n-1)
    and E_s the net exchange of species s at the point: one unit of W carries c units of mass,
    W[:, :, 0] between species 1 and 2 at cost c12, W[:, :, 1] between 2 and 3 (c23),
    W[:, :, 2] between 1 and 3 (c13). Give the costs of the mixflow call. 0 means U and W move
    rho0 exactly onto rho1; zero fluxes score 1. Below 1e-3: converged as far as the grid
    allows; 0.1 or more: too few iterations, or steps that diverge. Raises ValueError for
    densities that are not n x n x 3 alike, fields not of mixflow's shapes, costs that are not
    real numbers.

    Examples
    --------
    Species 1 at a point turns into species 2 there; a negative W carries c units from the
    first species of the pair to the second:

    >>> import numpy as np
    >>> rho0 = np.zeros((4, 4, 3)); rho0[2, 1, 0] = 1
    >>> rho1 = np.zeros((4, 4, 3)); rho1[2, 1, 1] = 1
    >>> U = np.zeros((4, 4, 3, 2)); W = np.zeros((4, 4, 3)); W[2, 1, 0] = -0.5
    >>> mixflow_residual(rho0, rho1, 2, 1, 1, U, W), mixflow_residual(rho0, rho1, 1, 1, 1, U, W)
    (0.0, 0.5)
    """
    arrays = [_numbers("mixflow_residual", name, values)
              for name, values in (("RHO0", rho0), ("RHO1", rho1), ("U", U), ("W", W))]
    costs = [_solvers._argument(c, f"mixflow_residual: {name}")
             for name, c in (("C_C12", c12), ("C_C23", c23), ("C_C13", c13))]
    return _measured(2, 1, *arrays[:2], *costs, *arrays[2:])[0]


def matrixflow_residual(rho0: ArrayLike, rho1: ArrayLike, L: ArrayLike, U: ArrayLike,
                        W: ArrayLike) -> float:
    """How far a symflow or hermflow result is from converged.

    The relative residual of the matrix balance at every point,
    sum(|div U + S(W) - (rho0 - rho1)|) / sum(|rho0 - rho1|) over points and the nine entries
    (moduli for complex entries), div the divergence of U (n x n x 3 x 3 x 2) by backward
    differences over h = 1/(n-1) and S(W) the sum over the members l of the stack L
    (3 x 3 x ell) of W_l L_l - L_l W_l, W_l = W[r, c, :, :, l] the matrix at the point. 0 means
    U and W move rho0 exactly onto rho1; zero fluxes score 1. Below 1e-3: converged as far as
    the grid allows; 0.1 or more: too few iterations, or steps that diverge. Raises ValueError
    for densities that are not n x n x 3 x 3 alike, an L that is no 3 x 3 x ell stack, fields
    not of the solver's shapes for these.

    Examples
    --------
    A matrix density changed inside one point by the commutator with the second member:

    >>> import numpy as np
    >>> Wl = np.array([[0, 1, 0], [-1, 0, 2], [0, -2, 0]])
    >>> Ll = np.array([[1, 2 + 1j, 0], [2 - 1j, 0, 1], [0, 1, 3]])
    >>> L = np.stack([np.eye(3), Ll], axis=2)
    >>> rho0 = np.zeros((4, 4, 3, 3), complex); rho1 = rho0.copy()
    >>> rho0[1, 2] = Wl @ Ll - Ll @ Wl
    >>> U = np.zeros((4, 4, 3, 3, 2)); W = np.zeros((4, 4, 3, 3, 2)); W[1, 2, :, :, 1] = Wl
    >>> matrixflow_residual(rho0, rho1, L, U, W), matrixflow_residual(rho0, rho1, L, U, 0 * W)
    (0.0, 1.0)
    """
    arrays = [_numbers("matrixflow_residual", name, values)
              for name, values in (("RHO0", rho0), ("RHO1", rho1), ("L", L), ("U", U), ("W", W))]
    return _measured(3, 1, *arrays)[0]


def _measured(helper: int, nlhs: int, *arguments: Any) -> list[float]:
    """The compiled residuals of one helper (1 flow, 2 mixflow, 3 matrixflow), as Octave's
    helpers take them; the refusals are its ValueErrors."""
    converted = [_solvers._argument(value, "residuals") for value in (float(helper), *arguments)]
    outputs, _ = _solvers._run(_flavours.cpu_module("residuals"), "residuals", converted, nlhs, True)
    return [float(output.reshape(())) for output in outputs]


def converged_distance(solver: str, rho0: ArrayLike, rho1: ArrayLike, tol: float, *,
                       mass: Optional[float] = None, costs: Optional[ArrayLike] = None,
                       L: Optional[ArrayLike] = None, lam: float = 1.0, norm: Optional[int] = None,
                       norm_w: int = 1, mu: Optional[float] = None, sigma: Optional[float] = None,
                       tau: Optional[float] = None, nu: Optional[float] = None,
                       warm_start: bool = True, iterations: Optional[float] = None,
                       max_iterations: float = 2 ** 24, step: str = "preconditioned",
                       coarse_to_fine: bool = False) -> ConvergedDistance:
    """A transport distance run until it has converged to a tolerance.

    plainflow without given steps is solved to a certified relative tolerance (the compiled
    convergedflow): a lower and an upper bound of the distance within tol of each other, coarse
    to fine from a 16 x 16 grid with a preconditioned potential step, one line per level as it
    goes. dist is the middle of the bounds; the report has them (lower, upper), the iterations
    of each level (levels) and of all (iterations), and the residual and gap of the returned U
    and Phi; converged says whether the bounds were certified. The totals of rho0 and rho1 must
    agree (ValueError otherwise). max_iterations caps each level. step="plain" takes
    plainflow's own potential step in place of the preconditioned one, to compare the two.

    Otherwise it runs the solver named solver ('plainflow', 'fracflow', 'mixflow', 'symflow' or 'hermflow')
    between the densities rho0 and rho1 on the n x n grid (n >= 2), with steps chosen from n
    and the mass, first for 2 n^2 iterations, then for twice as many each time, until the
    solver's residual helper finds the result converged to tol: the mass-balance residual at
    most tol, and for plainflow |gap| too (1e-3 is as good as the grid allows). Each attempt
    continues from the one before (the same result as from zero, in half the work), but
    fracflow's with its warm start. It prints one line per attempt to sys.stdout; the solvers
    themselves run quiet.

    Parameters
    ----------
    solver : the solver's name.
    rho0, rho1 : the densities, shaped as the solver takes them.
    tol : the tolerance, a positive number.
    mass : fracflow: the mass that moves (required).
    costs : mixflow: [c12, c23, c13] (required).
    L : symflow, hermflow: the 3 x 3 x ell stack (required).
    lam : mixflow, symflow, hermflow: the weight of W.
    norm, norm_w : the solver's norm selectors (norm 2, fracflow 1; norm_w 1).
    mu, sigma, tau, nu : the steps, all or none of those the solver takes (plainflow: mu, tau;
        fracflow: mu, nu, tau; the others mu, sigma, tau).
    warm_start : fracflow's warm start.
    iterations : the first attempt's count (2 n^2).
    max_iterations : the most iterations of a level of the certified solve; otherwise no
        attempt doubles beyond it (the first runs as given): the last
        attempt's result comes back, with a warning. A whole number from 1 to 2147483647, the
        solvers' largest count.
    step : the certified solve's potential step, "preconditioned" or "plain".
    coarse_to_fine : mixflow, symflow, hermflow without given steps: the grids from 16 x 16
        up to n x n, each with steps of its own and started from the solution of the one
        before (a grid after the first from side^2/8 iterations; iterations is the coarsest
        grid's first count), one line per attempt with its grid; the report's levels has each
        grid's iterations and iterations their sum. plainflow's certified solve always goes
        coarse to fine.

    Returns
    -------
    ConvergedDistance (dist, report, result): result is the solver's full result of the last
    attempt.

    Without given steps the densities are scaled for the iteration to unit mass (unit total
    trace for the matrix solvers; fracflow: to a largest value of 1), with steps that suit that
    scale, and the results scaled back: the distance is proportional to the mass. Before any
    work it warns of what makes the distance meaningless: totals that differ (fracflow: a mass
    above a total), negative entries (matrix solvers: on the diagonal), steps beyond the
    solver's stability bound. The iterations grow about like n^2: at n = 256 expect minutes in
    the CPU flavour.

    Raises ValueError with the Octave function's message for what it refuses, and what the
    solver raises.

    Examples
    --------
    >>> import numpy as np
    >>> x, y = np.meshgrid(np.linspace(0, 1, 8), np.linspace(0, 1, 8), indexing="ij")
    >>> rho0 = np.exp(-((x - 0.3) ** 2 + (y - 0.3) ** 2) / 0.02); rho0 /= rho0.sum()
    >>> rho1 = np.exp(-((x - 0.7) ** 2 + (y - 0.6) ** 2) / 0.02); rho1 /= rho1.sum()
    >>> dist, report, result = converged_distance("plainflow", rho0, rho1, 1e-2, norm=1)
    ... # doctest: +ELLIPSIS
    convergedflow: 8 x 8, 40 iterations, dist 0.696649 to 0.701036 (... s)
    >>> report.converged, report.lower <= dist <= report.upper, round(dist, 2), result.U.shape
    (True, True, 0.7, (8, 8, 2))

    With the steps given, plainflow doubles its iterations as the other solvers do:

    >>> h = 1 / 7; mu = math.sqrt(0.9 * h ** 2 / 8 * 1e-6); tau = 0.9 * h ** 2 / 8 / mu
    >>> dist, report, result = converged_distance("plainflow", rho0, rho1, 1e-2, norm=1, mu=mu,
    ...                                           tau=tau)  # doctest: +ELLIPSIS
    converged_distance: plainflow, 128 iterations: dist 0.889164, residual 1.26e-01, gap 1.49e+00 (... s)
    converged_distance: plainflow, 256 iterations: dist 0.746333, residual 1.79e-02, gap 2.92e-01 (... s)
    converged_distance: plainflow, 512 iterations: dist 0.704203, residual 8.98e-04, gap 1.09e-01 (... s)
    converged_distance: plainflow, 1024 iterations: dist 0.699994, residual 2.28e-05, gap 5.01e-04 (... s)
    >>> report.iterations, report.total_iterations, report.converged
    (1024, 1024, True)
    """
    if not isinstance(solver, str) or solver not in TRANSPORT_SOLVERS:
        raise ValueError("converged_distance: SOLVER is one of plainflow, fracflow, mixflow, symflow, hermflow")
    rho0, rho1 = np.asarray(rho0), np.asarray(rho1)
    shape = _octave_shape(rho0.shape)
    n = shape[0]
    if n < 2 or shape[1] != n or shape != _octave_shape(rho1.shape):
        raise ValueError("converged_distance: RHO0 and RHO1 are densities of the same n x n grid, n >= 2")
    tolerance = _real_scalar(tol)
    if tolerance is None or not tolerance > 0:
        raise ValueError("converged_distance: TOL is a positive number")
    cap = _real_scalar(max_iterations)
    if cap is None or not (1 <= cap <= _LARGEST_COUNT and cap == math.floor(cap)):
        raise ValueError("converged_distance: MAX_ITERATIONS is a whole number from 1 to "
                         f"{_LARGEST_COUNT}")
    if not isinstance(step, str) or step not in _STEP_TYPES:
        raise ValueError("converged_distance: STEP is 'preconditioned' or 'plain'")
    options = _Options(mass=mass, costs=costs, L=L, lam=lam,
                       norm=norm if norm is not None else (1 if solver == "fracflow" else 2),
                       norm_w=norm_w, mu=mu, sigma=sigma, tau=tau, nu=nu, warm_start=warm_start)
    if solver == "plainflow" and not any(options.given()):
        return _certified_distance(rho0, rho1, tolerance, options.norm, cap, _STEP_TYPES[step])
    if step != "preconditioned":
        raise ValueError("converged_distance: STEP is for plainflow without given steps")
    levelled = _real_scalar(coarse_to_fine)
    if levelled is None or math.isnan(levelled):
        raise ValueError("converged_distance: COARSE_TO_FINE is true or false")
    levelled = bool(levelled)
    if levelled and solver == "fracflow":
        raise ValueError("converged_distance: fracflow is not solved coarse to fine")
    if levelled and any(options.given()):
        raise ValueError("converged_distance: COARSE_TO_FINE chooses the steps of every grid: give none")
    problem = _problem(solver, rho0, rho1, n, options)
    for message in _meaningless(problem):
        warnings.warn(message, stacklevel=2)

    import gridflow

    solve = getattr(gridflow, solver)
    # The grids solved, coarsest first: n alone, or from 16 x 16 up, each started from the
    # solution of the one before.
    sides = [n]
    while levelled and sides[0] > 16:
        sides.insert(0, sides[0] // 2)
    levels = []
    total = 0.0  # the iterations run, every attempt counted
    fields: dict = {}  # what the next attempt continues from: a result of its own grid, or of half of it
    start = time.perf_counter()
    for k, side in enumerate(sides):
        level = problem
        if side < n:
            level = _problem(solver, rho0, rho1, side, options)
        # A grid started from the one before needs fewer iterations than one started from zero.
        if k > 0:
            count = side ** 2 / 8
        else:
            # A double as in Octave, whose solvers truncate it: NaN counts as 1, Inf reaches the solver.
            count = _round(float(iterations if iterations is not None else 2 * side ** 2))
            count = count if count >= 1 else 1.0
        ran = 0.0  # the iterations that fields hold, where the next attempt continues from them
        while True:
            attempt = time.perf_counter()
            result = solve(*level.arguments(count - ran), **fields, full=True, quiet=True)
            total += count - ran
            residual, gap = level.residual(result)
            converged = residual <= tolerance and not abs(gap) > tolerance
            grid = f"{side} x {side}, " if levelled else ""
            print(f"converged_distance: {solver}, {grid}{_printf('%d', count)} iterations: "
                  f"dist {_printf('%.6g', result.dist * problem.facts.scale)}, "
                  f"residual {_printf('%.2e', residual)}, gap {_printf('%.2e', gap)} "
                  f"({time.perf_counter() - attempt:.1f} s)", flush=True)
            if converged or 2 * count > cap:
                break
            # The solvers that continue from a result run only the iterations it lacks: the
            # same result as from zero, in half the work.
            if problem.continued is not None:
                ran = count
                fields = problem.continued(result)
            count = 2 * count
        levels.append(int(count))
        if problem.continued is not None:
            fields = problem.continued(result)
    if not converged:
        warnings.warn(f"converged_distance: not converged to {_printf('%g', tolerance)} "
                      f"within {_printf('%d', cap)} iterations", stacklevel=2)
    result = problem.scaled_back(result)
    report = ConvergenceReport(sum(levels) if levelled else int(count), float(residual), float(gap),
                               bool(converged), time.perf_counter() - start,
                               levels=tuple(levels) if levelled else (),
                               total_iterations=int(total) if math.isfinite(total) else total)
    return ConvergedDistance(result.dist, report, result)


# convergedflow's stepType by the names converged_distance takes.
_STEP_TYPES = {"preconditioned": 2, "plain": 1}


def _certified_distance(rho0: np.ndarray, rho1: np.ndarray, tolerance: float, norm: Any,
                        cap: float, step_type: int) -> ConvergedDistance:
    """plainflow's distance by the compiled solve to a certified tolerance (convergedflow)."""

    named = dict(rho0=rho0, rho1=rho1, tol=tolerance, norm=norm, max_iter=cap, step_type=step_type)
    outputs, _ = _solvers._call("convergedflow", named, 7, False)
    dist = float(outputs[0].reshape(-1)[0])
    lower, upper = (float(x) for x in outputs[1].reshape(-1))
    levels = tuple(int(x) for x in outputs[2].reshape(-1))
    certified = bool(outputs[4].reshape(-1)[0])
    if not certified:
        warnings.warn(f"converged_distance: not certified to {_printf('%g', tolerance)} within "
                      f"{_printf('%d', cap)} iterations a level", stacklevel=3)
    U, Phi = outputs[5], outputs[6]
    residual, gap = flow_residual(rho0, rho1, U, Phi, norm)
    report = ConvergenceReport(sum(levels), float(residual), float(gap), certified,
                               float(outputs[3].reshape(-1)[0]), lower, upper, levels, sum(levels))
    from ._solvers import PlainflowResult

    return ConvergedDistance(dist, report, PlainflowResult(dist, U, Phi))


@dataclass
class _Options:
    """What converged_distance was given besides the densities."""

    mass: Any
    costs: Any
    L: Any
    lam: Any
    norm: Any
    norm_w: Any
    mu: Any
    sigma: Any
    tau: Any
    nu: Any
    warm_start: Any

    def given(self) -> tuple[bool, bool, bool, bool]:
        """Which of mu, sigma, tau and nu were given; an empty array, as in Octave, was not."""
        return tuple(_given(step) for step in (self.mu, self.sigma, self.tau, self.nu))


class _Facts(NamedTuple):
    """What levelproblem finds of a level, in its order."""

    scale: float
    stability: float
    scaled_mass: float
    first_total: float
    second_total: float
    negative: float
    totals_differ: float
    mass_above_total: float


@dataclass
class _Problem:
    """What is solved: the solver's arguments for a count of iterations, the residual and gap
    of its result, the result scaled back to the densities given, and levelproblem's facts."""

    arguments: Callable[[float], tuple]
    residual: Callable[[Any], tuple[float, float]]
    scaled_back: Callable[[Any], Any]
    facts: _Facts
    # The keywords that continue the solver from a result of its own, where it takes them.
    continued: Optional[Callable[[Any], dict]] = None


def _problem(solver: str, rho0: np.ndarray, rho1: np.ndarray, side: int, options: _Options) -> _Problem:
    """What is solved on the grid of side side: the densities of the grid, the scale and the
    steps from the compiled levelproblem, which Octave's converged_distance calls too."""
    steps = (options.mu, options.sigma, options.tau, options.nu)
    given = options.given()
    values = []
    for name, step, is_given in zip(("mu", "sigma", "tau", "nu"), steps, given):
        value = _real_scalar(step) if is_given else 0.0
        if value is None:
            raise ValueError(f"converged_distance: {name} is a real number")
        values.append(value)
    mass = np.zeros((0, 0))
    if _given(options.mass):
        mass = _real_scalar(options.mass)
        if mass is None:
            raise ValueError("converged_distance: mass is a real number")
    if solver == "mixflow" and (options.costs is None or np.size(options.costs) != 3):
        raise ValueError("converged_distance: mixflow needs its 'costs', [C_C12, C_C23, C_C13]")
    L = np.zeros((0, 0)) if options.L is None else _numbers("converged_distance", "L", options.L)
    arguments = [float(TRANSPORT_SOLVERS.index(solver) + 1), _double(rho0), _double(rho1),
                 float(side), np.array([float(g) for g in given]), np.array(values), mass, L]
    converted = [_solvers._argument(value, "levelproblem") for value in arguments]
    (a, b, chosen, facts), _ = _solvers._run(_flavours.cpu_module("levelproblem"), "levelproblem",
                                             converted, 4, True)
    mu, sigma, tau, nu = (float(step) for step in chosen.reshape(-1))
    facts = _Facts(*(float(fact) for fact in facts.reshape(-1)))
    scale = facts.scale
    norm, norm_w, lam = options.norm, options.norm_w, options.lam
    if solver == "plainflow":
        return _Problem(
            arguments=lambda count: (a, b, mu, tau, count, norm),
            residual=lambda result: flow_residual(a, b, result.U, result.Phi, norm),
            scaled_back=lambda result: type(result)(result.dist * scale, _times(result.U, scale),
                                                    result.Phi),
            facts=facts, continued=lambda result: dict(U0=result.U, Phi0=result.Phi))
    if solver == "fracflow":
        warm_start = bool(options.warm_start)
        return _Problem(
            arguments=lambda count: (a, b, facts.scaled_mass, mu, nu, tau, count, warm_start, norm),
            residual=lambda result: (flow_residual(result.t_rho0, result.t_rho1, result.M), math.nan),
            scaled_back=lambda result: type(result)(result.dist * scale, _times(result.M, scale),
                                                    result.Phi, _times(result.t_rho0, scale),
                                                    _times(result.t_rho1, scale)),
            facts=facts,
            # Its searches' warm start is no field: only without it does a continued call give
            # the result of one from zero.
            continued=None if warm_start else lambda result: dict(m0=result.M, Phi0=result.Phi,
                                                                  t_rho0_0=result.t_rho0,
                                                                  t_rho1_0=result.t_rho1))
    scaled_back = lambda result: type(result)(result.dist * scale, _times(result.U, scale),  # noqa: E731
                                              _times(result.W, scale), result.Phi)
    if solver == "mixflow":
        costs = np.ravel(np.asarray(options.costs), order="F").tolist()
        return _Problem(
            arguments=lambda count: (a, b, *costs, lam, mu, sigma, tau, count, norm, norm_w),
            residual=lambda result: (mixflow_residual(a, b, *costs, result.U, result.W), math.nan),
            scaled_back=scaled_back, facts=facts,
            continued=lambda result: dict(U0=result.U, W0=result.W, phi0=result.Phi))
    return _Problem(
        arguments=lambda count: (a, b, options.L, lam, mu, sigma, tau, count, norm, norm_w),
        residual=lambda result: (matrixflow_residual(a, b, L, result.U, result.W), math.nan),
        scaled_back=scaled_back, facts=facts,
        continued=lambda result: dict(U0=result.U, W0=result.W, Phi0=result.Phi))


def _meaningless(problem: _Problem) -> list[str]:
    """The warnings due before any work."""
    facts = problem.facts
    messages = []
    if facts.negative:
        messages.append("converged_distance: the densities have negative entries: the distance means nothing")
    if facts.totals_differ:
        messages.append(f"converged_distance: the totals differ ({_printf('%g', facts.first_total)} and "
                        f"{_printf('%g', facts.second_total)}): no flux can balance them")
    if facts.mass_above_total:
        messages.append("converged_distance: the mass is above a density's total: no partial density holds it")
    if facts.stability >= 1:
        messages.append(f"converged_distance: the steps are {_printf('%g', facts.stability)} times "
                        "the stability bound: the iteration may diverge")
    return messages


def _sequential_sum(values: ArrayLike) -> float:
    """The sum as Octave's sum(x(:)) forms it: one by one in column-major order (np.sum adds
    pairwise, which differs in the last bits)."""
    return float(np.add.accumulate(np.ravel(_double(values), order="F"))[-1])


def _times(values: np.ndarray, factor: float) -> np.ndarray:
    """values * factor as Octave multiplies: real and imaginary parts alone (NumPy's complex
    product would treat the factor as complex)."""
    values = np.asarray(values)
    if not np.iscomplexobj(values):
        return values * factor
    result = np.empty_like(values)
    result.real = values.real * factor
    result.imag = values.imag * factor
    return result


def _double(values: ArrayLike) -> np.ndarray:
    """Octave's double(): real stays real, complex complex."""
    values = np.asarray(values)
    return values.astype(np.complex128 if np.iscomplexobj(values) else np.float64)


def _numbers(function: str, name: str, values: ArrayLike) -> np.ndarray:
    """values as _double makes them, refused unless an array of numbers."""
    refusal = ValueError(f"{function}: {name} is an array of numbers")
    try:
        array = np.asarray(values)
    except (TypeError, ValueError):
        raise refusal from None
    if array.dtype.kind not in "biufc":
        raise refusal
    return _double(array)


def _given(value: Any) -> bool:
    return value is not None and np.size(value) > 0


def _real_scalar(value: Any) -> Optional[float]:
    """The number a real scalar holds (Octave's isscalar and isreal), else None."""
    array = np.asarray(value)
    if array.size != 1 or array.dtype.kind not in "biuf":
        return None
    return float(array.reshape(()))


def _octave_shape(shape: tuple[int, ...]) -> tuple[int, ...]:
    """The size Octave gives an array of this NumPy shape: at least two dimensions (a vector is
    a column, as in a MAT-file), no trailing singleton beyond the second."""
    shape = tuple(shape) + (1,) * (2 - len(shape))
    while len(shape) > 2 and shape[-1] == 1:
        shape = shape[:-1]
    return shape


def _round(value: float) -> float:
    """Octave's round: halves away from zero (Python's round takes them to even)."""
    if not math.isfinite(value):
        return value
    whole = math.floor(abs(value))
    return math.copysign(whole + 1 if abs(value) - whole >= 0.5 else whole, value)


def _printf(conversion: str, value: float) -> str:
    """A number as Octave's printf writes it: NaN, Inf and -Inf, and a %d of a fraction (or of
    a whole number beyond 64 bits) as %g."""
    value = float(value)
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Inf" if value > 0 else "-Inf"
    if conversion == "%d":
        if value.is_integer() and abs(value) < 2.0 ** 63:
            return str(int(value))
        conversion = "%g"
    return conversion % value
