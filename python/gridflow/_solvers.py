"""The solvers as Python functions: arguments converted for the compiled drivers, errors raised
as exceptions with the modules' own messages, outputs as NumPy arrays."""

from __future__ import annotations

import contextlib
import contextvars
import math
import os
import signal
import threading
from typing import Any, Iterator, NamedTuple, Optional, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _flavours


def brief_repr(result: tuple) -> str:
    """A named tuple's repr with each array shown by its shape and type, not its values."""

    def brief(value: Any) -> str:
        if isinstance(value, np.ndarray):
            return f"<{' x '.join(str(size) for size in value.shape) or 'scalar'} {value.dtype} array>"
        return repr(value)

    fields = ", ".join(f"{name}={brief(value)}" for name, value in zip(result._fields, result))
    return f"{type(result).__name__}({fields})"


class PlainflowResult(NamedTuple):
    """plainflow's outputs: the cost, the flux (n x n x 2) and the potential (n x n)."""

    dist: float
    U: np.ndarray
    Phi: np.ndarray

    __repr__ = brief_repr


class FracflowResult(NamedTuple):
    """fracflow's outputs: the cost, the flux (n x n x 2), the potential and the two partial
    densities (n x n each)."""

    dist: float
    M: np.ndarray
    Phi: np.ndarray
    t_rho0: np.ndarray
    t_rho1: np.ndarray

    __repr__ = brief_repr


class MixflowResult(NamedTuple):
    """mixflow's outputs: the cost, the spatial fluxes (n x n x 3 x 2), the exchange fluxes
    (n x n x 3) and the potentials (n x n x 3)."""

    dist: float
    U: np.ndarray
    W: np.ndarray
    Phi: np.ndarray

    __repr__ = brief_repr


class MatrixflowResult(NamedTuple):
    """symflow's and hermflow's outputs: the cost, the spatial flux (n x n x 3 x 3 x 2), the
    flux inside points (n x n x 3 x 3 x ell) and the potential (n x n x 3 x 3)."""

    dist: float
    U: np.ndarray
    W: np.ndarray
    Phi: np.ndarray

    __repr__ = brief_repr


class SolverError(RuntimeError):
    """A call that ended in the module's internal assertion: a CUDA failure, or a case the
    module cannot finish. The message is the module's report followed by what it printed (for
    a CUDA failure, the runtime's text is the last line); console holds the printed text."""

    def __init__(self, message: str, console: str):
        super().__init__(message)
        self.console = console

    def __reduce__(self):
        # Whole across processes, as a Dask worker sends it back.
        return SolverError, (str(self), self.console)


_quiet = contextvars.ContextVar("gridflow_quiet", default=False)


@contextlib.contextmanager
def quiet() -> Iterator[None]:
    """Keeps the modules' console lines off sys.stdout inside the block (in this thread or task).

    >>> import numpy as np, gridflow
    >>> rho = np.full((4, 4), 1 / 16)
    >>> with gridflow.quiet():
    ...     gridflow.plainflow(rho, rho, 0.01, 0.01, 10, 1)
    0.0
    """
    token = _quiet.set(True)
    try:
        yield
    finally:
        _quiet.reset(token)


def threads(count: int | None = None) -> int:
    """The threads each call of the CPU flavour works with, the calling one included.

    threads() is what the CPU flavour's runtime reads from the environment variable
    GRIDFLOW_THREADS: its value where it is written in the digits 0 to 9 alone (no sign, blank
    or point) and is from 1 to 1024, else the number of processors the process may run on.
    threads(count) sets it for the calls that follow, in this process and the processes it
    starts, and stops the solvers' threads so that they start anew with it; threads(0) returns
    to the number of processors. Processes that run solvers side by side should share the
    processors this way. The GPU flavour ignores it.

    >>> import os, gridflow
    >>> gridflow.threads(2)
    2
    >>> gridflow.threads(0) == len(os.sched_getaffinity(0))
    True
    """
    if count is not None:
        if isinstance(count, bool) or not isinstance(count, (int, np.integer)) or not 0 <= count <= 1024:
            raise ValueError("gridflow.threads: the count is a whole number from 1 to 1024, or 0")
        if count == 0:
            os.environ.pop("GRIDFLOW_THREADS", None)
        else:
            os.environ["GRIDFLOW_THREADS"] = str(int(count))
        for module in _flavours.loaded_modules():
            module.unload()
    # The runtime's own reading, so that the count reported is the count the calls use.
    return _flavours.cpu_module().configured_threads()


def processors() -> int:
    """The processors this process may run on."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


Argument = Union[bool, np.ndarray]

# The branches of each solver's selectors. symflow's 3 runs its iterations without shrinkage
# and then fails, having no norm for dist: documented, so it reaches the module.
_SELECTORS = {
    "plainflow": {"norm": (1, 2)},
    "fracflow": {"norm": (1, 2)},
    "mixflow": {"norm": (1, 2, 3), "norm_w": (1, 2)},
    "symflow": {"norm": (1, 2, 3), "norm_w": (1, 2, 3)},
    "hermflow": {"norm": (1, 2), "norm_w": (1, 2)},
    "convergedflow": {"norm": (1, 2)},
}
# The arguments that are arrays; every other one is a single number.
_ARRAYS = frozenset(("rho0", "rho1", "L", "U0", "Phi0", "W0", "phi0", "m0", "t_rho0_0", "t_rho1_0"))


def _argument(value: Any, name: str) -> Argument:
    """A logical scalar for a bool; otherwise a double array in the grid order, F-ordered as the
    drivers read it (element (i, j) of a matrix at i + j*n), complex where the value is.
    Anything else is refused, naming the argument."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if np.ma.is_masked(value):
        raise ValueError(f"{name} has masked elements: fill them in (numpy.ma.filled) first")
    if isinstance(value, int):
        # NumPy would hold an int beyond 64 bits as an object; as a double it is a number.
        try:
            value = float(value)
        except OverflowError:
            raise ValueError(f"{name} is beyond the range of a double") from None
    try:
        array = np.asarray(value)
    except (TypeError, ValueError) as wrong:
        raise ValueError(f"{name} is a number or an array of numbers ({wrong})") from None
    if array.dtype.kind == "c":
        return np.asfortranarray(array, dtype=np.complex128)
    if array.dtype.kind not in "biuf":
        single = array.ndim == 0 and not isinstance(value, np.ndarray)
        what = type(value).__name__ if single else f"an array of {array.dtype}"
        raise ValueError(f"{name} is a number or an array of numbers, not {what}")
    return np.asfortranarray(array, dtype=np.float64)


def _number(value: Any, name: str) -> Argument:
    """A documented scalar: the module would take the first of several numbers, so they are
    refused here. An empty or complex one reaches the module, which refuses it in its words."""
    converted = _argument(value, name)
    if not isinstance(converted, bool) and converted.size > 1:
        raise ValueError(f"{name} is one number, not an array of {converted.size}")
    return converted


def _selector(value: Any, name: str, choices: tuple[int, ...]) -> Argument:
    """A selector, refused where the module would read a value it has no branch for (it
    truncates; beyond int, and NaN, it refuses the value itself)."""
    converted = _number(value, name)
    if isinstance(converted, bool) or converted.size == 0 or converted.dtype.kind == "c":
        return converted
    read = float(converted.reshape(-1)[0])
    if -2147483649.0 < read < 2147483648.0 and math.trunc(read) not in choices:
        listed = ", ".join(str(choice) for choice in choices[:-1]) + f" or {choices[-1]}"
        raise ValueError(f"{name} is {listed}, not {read:g}")
    return converted


def _arguments(solver: str, named: dict[str, Any]) -> list[Argument]:
    """The arguments in the module's order, checked and converted; a refusal names the solver
    and the argument."""
    selectors = _SELECTORS.get(solver, {})
    converted = []
    for name, value in named.items():
        where = f"{solver}: {name}"
        if name in _ARRAYS:
            converted.append(_argument(value, where))
        elif name in selectors:
            converted.append(_selector(value, where, selectors[name]))
        else:
            converted.append(_number(value, where))
    if solver == "fracflow":
        _refuse_small_grid(converted[0])
    return converted


def _refuse_small_grid(rho0: Argument) -> None:
    """fracflow's reductions take the grid in blocks of 1024 points: a smaller square grid would
    end in the module's assertion. Other shapes reach the module, which refuses them."""
    if not isinstance(rho0, bool) and rho0.ndim == 2 and rho0.shape[0] == rho0.shape[1] < 32:
        raise ValueError(f"fracflow: rho0 is n x n with n a power of 2 from 32 to 4096, "
                         f"not {rho0.shape[0]} x {rho0.shape[1]}")


def _interruptible() -> bool:
    """Whether Ctrl-C should stop the call: only on the main thread, where Python raises
    KeyboardInterrupt, and only while Python's own handler is in place."""
    return (threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler)


# The modules' refusal of a call that needs more memory than there is, and the host's own.
_OUT_OF_MEMORY = frozenset(("gridflow:outOfMemory", "MATLAB:nomem"))
# A C++ exception out of a module, which the host ends the call with as MATLAB does.
_UNEXPECTED = "MATLAB:unexpectedCPPexception"


def _call(solver: str, named: dict[str, Any], nlhs: int, quiet: bool) -> tuple[list, str]:
    """Runs a driver on its arguments by name, in its order; returns its output slots and its
    console text."""
    return _run(_flavours.solver_module(solver), solver, _arguments(solver, named), nlhs, quiet)


def _run(module: Any, solver: str, arguments: list[Argument], nlhs: int, quiet: bool) -> tuple[list, str]:
    """Runs a module on arguments already converted; its refusals and failures raised as
    _call documents."""
    outputs, console, error = module.call(arguments, nlhs, not (quiet or _quiet.get()),
                                          _interruptible())
    if error is not None:
        assertion, identifier, message = error
        if identifier == "gridflow:interrupted":
            raise KeyboardInterrupt(message)
        if identifier in _OUT_OF_MEMORY:
            raise MemoryError(message)
        if assertion or identifier == _UNEXPECTED:
            # A GPU module without the driver or a device names Octave's way to the CPU flavour.
            console = console.replace("gridflow_flavour('cpu')", "gridflow.flavour('cpu')")
            printed = f"\n{solver} printed:\n{console.rstrip()}" if console.strip() else ""
            raise SolverError(f"{message}{printed}", console)
        raise ValueError(message)
    return outputs, console


def _continued(solver: str, named: dict[str, Any], fields: dict[str, Any]) -> None:
    """Adds the fields a call continues from to its arguments: all of them, or none."""
    given = [value is not None for value in fields.values()]
    if any(given) and not all(given):
        raise ValueError(f"{solver}: give {', '.join(fields)} together, or none")
    if all(given):
        named.update(fields)


def _solve(solver: str, named: dict[str, Any], result: type, full: bool, quiet: bool) -> Any:
    """dist alone, or all the outputs as the solver's named tuple."""
    outputs, _ = _call(solver, named, len(result._fields) if full else 1, quiet)
    dist = float(outputs[0].reshape(-1)[0].real)
    return result(dist, *outputs[1:]) if full else dist


def plainflow(rho0: ArrayLike, rho1: ArrayLike, mu: float, tau: float, max_iter: int, norm: int,
              *, U0: Optional[ArrayLike] = None, Phi0: Optional[ArrayLike] = None, full: bool = False,
              quiet: bool = False) -> Union[float, PlainflowResult]:
    """Optimal transport distance between two densities on a square grid.

    Moves the density rho0 onto rho1 at least cost on the n x n grid over the unit square (grid
    spacing h = 1/(n-1)) by max_iter primal-dual iterations, and returns the cost: the sum over
    grid points of the ground norm of the flux U, whose divergence is rho0 - rho1.

    Parameters
    ----------
    rho0, rho1 : n x n real arrays, n = 1, 2, 4, ..., 4096; a[i, j] is the mass at grid point
        (i, j). Not normalised: give them equal total mass.
    mu : the flux step, also the shrinkage threshold.
    tau : the potential step. The iteration converges when mu*tau is below about h^2/8.
    max_iter : the number of iterations (truncated; 0 or less runs none).
    norm : the ground norm, 1 for l1 (|dx| + |dy|) or 2 for l2.
    U0, Phi0 : the flux and potential to start from (both or neither), as an earlier call
        returned them: on this grid, where max_iter more iterations give what one call of all
        the iterations gives, or on the grid of half the side, prolonged (the potential
        bilinearly, the flux per edge). Zero fields without them.
    full : return all outputs as a PlainflowResult (dist, U, Phi) instead of dist alone.
        U is n x n x 2: U[:, :, 0] flows from (i, j) to (i+1, j), U[:, :, 1] to (i, j+1).
    quiet : keep the module's console lines off sys.stdout.

    Raises ValueError with the module's message for arguments it refuses, and naming the
    argument for one that is no number nor array of numbers, several numbers or masked
    elements where one number is due, or a selector out of range (norm 3); SolverError (a
    RuntimeError) with its report when the call fails inside; MemoryError with the module's
    message for a call short of memory; KeyboardInterrupt on Ctrl-C.

    Examples
    --------
    A unit mass moved by one grid step along each axis, on a 4 x 4 grid (h = 1/3), costs 2/3
    in the l1 norm:

    >>> import numpy as np, gridflow
    >>> rho0 = np.zeros((4, 4)); rho0[0, 0] = 1
    >>> rho1 = np.zeros((4, 4)); rho1[1, 1] = 1
    >>> dist, U, Phi = gridflow.plainflow(rho0, rho1, 0.01, 1.3, 20000, 1, full=True, quiet=True)
    >>> round(dist, 3), U.shape, Phi.shape
    (0.667, (4, 4, 2), (4, 4))
    """
    named = dict(rho0=rho0, rho1=rho1, mu=mu, tau=tau, max_iter=max_iter, norm=norm)
    _continued("plainflow", named, dict(U0=U0, Phi0=Phi0))
    return _solve("plainflow", named, PlainflowResult, full, quiet)


def fracflow(rho0: ArrayLike, rho1: ArrayLike, mass: float, mu: float, nu: float, tau: float,
             max_iter: int, warm_start: bool, norm: int,
             *, m0: Optional[ArrayLike] = None, Phi0: Optional[ArrayLike] = None,
             t_rho0_0: Optional[ArrayLike] = None, t_rho1_0: Optional[ArrayLike] = None,
             full: bool = False, quiet: bool = False) -> Union[float, FracflowResult]:
    """Partial optimal transport on a square grid: only a given mass moves.

    Chooses partial densities t_rho0 (between 0 and rho0 at every point) and t_rho1 (between 0
    and rho1), each of total mass, and the cheapest flux M that moves one onto the other, on the
    n x n grid over the unit square, and returns the cost of that flux after max_iter
    primal-dual iterations.

    Parameters
    ----------
    rho0, rho1 : non-negative n x n real arrays, n = 32, 64, ..., 4096; their totals need
        not agree.
    mass : the mass to move, at most the smaller of the two totals.
    mu, tau : the flux and potential steps, as in plainflow.
    nu : the step of the partial densities, truncated to a whole number.
    max_iter : the number of iterations (truncated).
    warm_start : True brackets each iteration's mass projection around the shifts of the ten
        iterations before it; False starts every search afresh. Only a bool is true: the
        number 1 is not.
    norm : the ground norm, 1 for l1 or 2 for l2.
    m0, Phi0, t_rho0_0, t_rho1_0 : the fields to start from (all or none), as an earlier call
        returned them (M, Phi, t_rho0, t_rho1), on this grid or on the grid of half the side,
        as mixflow's; on the same grid with warm_start False the result is one longer call's
        (a warm start begins afresh). Zero flux and potential and the whole densities without
        them.
    full : return a FracflowResult (dist, M, Phi, t_rho0, t_rho1) instead of dist alone.
    quiet : keep the module's console lines off sys.stdout.

    nu = 1 and tau*(8*mu/h^2 + 2*nu) < 1 converge. Raises as plainflow does.

    Examples
    --------
    Half of a unit mass moves: the row of rho0 nearest rho1 onto the row of rho1 nearest
    rho0, three grid steps away, so the cost is 0.5 * 3h:

    >>> import numpy as np, gridflow
    >>> n = 32; h = 1 / (n - 1)
    >>> rho0 = np.zeros((n, n)); rho0[0:2, 0:2] = 0.25
    >>> rho1 = np.zeros((n, n)); rho1[4:6, 0:2] = 0.25
    >>> mu = (0.9 * h**2 / 8 * 1e-2) ** 0.5; tau = 0.9 / (8 * mu / h**2 + 2)
    >>> result = gridflow.fracflow(rho0, rho1, 0.5, mu, 1, tau, 3000, True, 1, full=True, quiet=True)
    >>> round(result.dist / h, 2), round(float(result.t_rho0[1].sum()), 3)
    (1.5, 0.5)
    """
    named = dict(rho0=rho0, rho1=rho1, mass=mass, mu=mu, nu=nu, tau=tau, max_iter=max_iter,
                 warm_start=warm_start, norm=norm)
    _continued("fracflow", named, dict(m0=m0, Phi0=Phi0, t_rho0_0=t_rho0_0, t_rho1_0=t_rho1_0))
    return _solve("fracflow", named, FracflowResult, full, quiet)


def mixflow(rho0: ArrayLike, rho1: ArrayLike, c12: float, c23: float, c13: float, lam: float,
            mu: float, sigma: float, tau: float, max_iter: int, norm: int, norm_w: int,
            *, U0: Optional[ArrayLike] = None, W0: Optional[ArrayLike] = None,
            phi0: Optional[ArrayLike] = None, full: bool = False,
            quiet: bool = False) -> Union[float, MixflowResult]:
    """Optimal transport of three species that may also change species.

    Moves three species of mass on the n x n grid over the unit square from rho0 to rho1: each
    species along its own spatial flux U, and from one species to another at a point through
    the exchange flux W. Returns (norm of U) + lam * (norm of W) after max_iter iterations.

    Parameters
    ----------
    rho0, rho1 : n x n x 3 real arrays, [:, :, s] the density of species s, n = 1, 2, 4, ...
        4096; only the total masses of all species together need to agree.
    c12, c23, c13 : the exchange costs of the pairs 1-2, 2-3 and 1-3: one unit of W carries c
        units of mass.
    lam : the weight of the exchange in dist.
    mu, sigma, tau : the steps of U, of W and of the potentials; tau*(8*mu/h^2 + 4*sigma) < 1
        converges.
    max_iter : the number of iterations (truncated).
    norm : the spatial norm, 1 l1, 2 l2 over the six components of a point, 3 l12.
    norm_w : the exchange norm, 1 l1, 2 l2 over the three pairs.
    U0, W0, phi0 : the fields to start from (all or none), as an earlier call returned them: on
        this grid, where max_iter more iterations give what one call of all the iterations
        gives, or on the grid of half the side, prolonged so that every coarse cell keeps its
        balance. Zero fields without them.
    full : return a MixflowResult (dist, U, W, Phi): U n x n x 3 x 2, W n x n x 3 (pairs 1-2,
        2-3, 1-3), Phi n x n x 3.
    quiet : keep the module's console lines off sys.stdout.

    With costs other than 1, dist weighs W by lam alone, while the iteration minimises with the
    costs squared. Raises as plainflow does.

    Examples
    --------
    Species 1 at a point becomes species 2 there: no transport, one unit of exchange:

    >>> import numpy as np, gridflow
    >>> rho0 = np.zeros((2, 2, 3)); rho0[0, 0, 0] = 1
    >>> rho1 = np.zeros((2, 2, 3)); rho1[0, 0, 1] = 1
    >>> mu = (0.9 / 8 * 1e-5) ** 0.5; sigma = 10 * mu; tau = 0.9 / (8 * mu + 4 * sigma)
    >>> result = gridflow.mixflow(rho0, rho1, 1, 1, 1, 1, mu, sigma, tau, 20000, 1, 1,
    ...                           full=True, quiet=True)
    >>> round(result.dist, 3), result.W.shape
    (1.0, (2, 2, 3))
    """
    named = dict(rho0=rho0, rho1=rho1, c12=c12, c23=c23, c13=c13, lam=lam, mu=mu, sigma=sigma,
                 tau=tau, max_iter=max_iter, norm=norm, norm_w=norm_w)
    _continued("mixflow", named, dict(U0=U0, W0=W0, phi0=phi0))
    return _solve("mixflow", named, MixflowResult, full, quiet)


def symflow(rho0: ArrayLike, rho1: ArrayLike, L: ArrayLike, lam: float, mu: float, sigma: float,
            tau: float, max_iter: int, norm: int, norm_w: int,
            *, U0: Optional[ArrayLike] = None, W0: Optional[ArrayLike] = None,
            Phi0: Optional[ArrayLike] = None, full: bool = False,
            quiet: bool = False) -> Union[float, MatrixflowResult]:
    """Optimal transport of densities whose values are real 3 x 3 matrices.

    Moves a density of 3 x 3 matrices on the n x n grid over the unit square onto another:
    between neighbouring points through the flux U, and inside a point through the flux W,
    which acts through the commutators with the matrices of the stack L. At the solution
    rho0 - rho1 = (divergence of U)/h + sum over l of (W_l L_l - L_l W_l) at every point, so
    the densities need equal total trace. Returns (norm of U) + lam * (norm of W).

    Parameters
    ----------
    rho0, rho1 : n x n x 3 x 3 real arrays, [r, c, a, b] entry (a, b) of the matrix at point
        (r, c); n = 1, 2, 4, ..., 4096.
    L : a 3 x 3 x ell real array, ell >= 2 members.
    lam : the weight of W in dist; with sigma the threshold of its shrinkage.
    mu, sigma, tau : the steps of U, of W and of the potential; tau*(8*mu/h^2 + sigma*s) < 1
        converges, s the sum over members of (2*norm(L[:, :, l]))^2.
    max_iter : the number of iterations (truncated).
    norm, norm_w : the norms of U and of W: 1 l1 (each entry alone), 2 l2 (all entries of a
        point together), 3 no shrinkage (the iterations run, then SolverError: no norm for
        dist).
    U0, W0, Phi0 : the fields to start from (all or none), as an earlier call returned them,
        on this grid or on the grid of half the side, as mixflow's. Zero fields without them.
    full : return a MatrixflowResult (dist, U, W, Phi): U n x n x 3 x 3 x 2, W n x n x 3 x 3 x
        ell, Phi n x n x 3 x 3.
    quiet : keep the module's console lines off sys.stdout.

    Examples
    --------
    On one point, the diagonal matrix diag(1, 0, 0) turned into diag(0, 1, 0) by W alone:

    >>> import numpy as np, gridflow
    >>> rho0 = np.zeros((1, 1, 3, 3)); rho0[0, 0, 0, 0] = 1
    >>> rho1 = np.zeros((1, 1, 3, 3)); rho1[0, 0, 1, 1] = 1
    >>> L = np.zeros((3, 3, 2)); L[0, 1, 0] = L[1, 0, 0] = 1; L[1, 2, 1] = L[2, 1, 1] = 1
    >>> result = gridflow.symflow(rho0, rho1, L, 1, 0.01, 0.01, 10, 100, 1, 1, full=True, quiet=True)
    >>> result.U.shape, result.W.shape, result.Phi.shape
    ((1, 1, 3, 3, 2), (1, 1, 3, 3, 2), (1, 1, 3, 3))
    """
    named = dict(rho0=rho0, rho1=rho1, L=L, lam=lam, mu=mu, sigma=sigma, tau=tau, max_iter=max_iter,
                 norm=norm, norm_w=norm_w)
    _continued("symflow", named, dict(U0=U0, W0=W0, Phi0=Phi0))
    return _solve("symflow", named, MatrixflowResult, full, quiet)


def hermflow(rho0: ArrayLike, rho1: ArrayLike, L: ArrayLike, lam: float, mu: float, sigma: float,
             tau: float, max_iter: int, norm: int, norm_w: int,
             *, U0: Optional[ArrayLike] = None, W0: Optional[ArrayLike] = None,
             Phi0: Optional[ArrayLike] = None, full: bool = False,
             quiet: bool = False) -> Union[float, MatrixflowResult]:
    """Optimal transport of densities whose values are complex 3 x 3 matrices.

    As symflow, for complex Hermitian densities and members: the same arguments, with rho0,
    rho1 (n x n x 3 x 3) and L (3 x 3 x ell, ell >= 2) complex arrays (a real array counts as
    having zero imaginary parts). norm and norm_w are 1 (l1, the modulus of each entry alone)
    or 2 (l2, all real and imaginary parts of a point together). The outputs U, W and Phi are
    complex128 arrays; on real data hermflow agrees with symflow up to rounding. U0, W0 and
    Phi0, complex or real, continue an earlier call as symflow's do.

    Examples
    --------
    >>> import numpy as np, gridflow
    >>> rho0 = np.zeros((1, 1, 3, 3), complex); rho0[0, 0, 0, 0] = 1
    >>> rho1 = np.zeros((1, 1, 3, 3), complex); rho1[0, 0, 1, 1] = 1
    >>> L = np.zeros((3, 3, 2), complex); L[0, 1, 0] = 1j; L[1, 0, 0] = -1j; L[1, 2, 1] = L[2, 1, 1] = 1
    >>> result = gridflow.hermflow(rho0, rho1, L, 1, 0.01, 0.01, 10, 100, 1, 1, full=True, quiet=True)
    >>> result.U.dtype, result.W.shape
    (dtype('complex128'), (1, 1, 3, 3, 2))
    """
    named = dict(rho0=rho0, rho1=rho1, L=L, lam=lam, mu=mu, sigma=sigma, tau=tau, max_iter=max_iter,
                 norm=norm, norm_w=norm_w)
    _continued("hermflow", named, dict(U0=U0, W0=W0, Phi0=Phi0))
    return _solve("hermflow", named, MatrixflowResult, full, quiet)


def symbolprobe(*, quiet: bool = False) -> list[str]:
    """Checks that the GPU's constant memory can be written and read.

    Writes the numbers 0 to 9 into a constant-memory array, copies them back through a kernel
    and prints a checkpoint after each stage, then the numbers, one per line; returns the lines
    it printed (14 on a working device). On a device or runtime that fails, SolverError holds
    the lines printed before the CUDA error text and the report. In the CPU flavour it checks
    gridflow's own stand-in for the CUDA runtime.

    >>> import gridflow
    >>> lines = gridflow.symbolprobe(quiet=True)
    >>> len(lines), lines[:4]
    (14, ['point 1', 'point 2', 'got here?', 'point 3'])
    """
    _, console = _call("symbolprobe", {}, 0, quiet)
    return console.splitlines()
