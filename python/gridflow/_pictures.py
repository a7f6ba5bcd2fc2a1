"""Pictures of a solver's result: its densities, its flux over their difference, its potential.

Needs matplotlib (pip install "gridflow[plot]"). The figures are matplotlib Figure objects made
without pyplot, so they work headless and from any thread: save one with fig.savefig(name), or
show it in a notebook by leaving it as a cell's value.
"""

from __future__ import annotations

from typing import Any, Optional

import numpy as np
from numpy.typing import ArrayLike

from ._solvers import FracflowResult, MatrixflowResult, MixflowResult, PlainflowResult

_NORMS = {1: "l1", 2: "l2", 3: "l1 of the eigenvalues"}
# About this many arrows along a side.
_ARROWS = 20


def plot(result: Any, rho0: ArrayLike, rho1: ArrayLike, *, norm: Optional[int] = None,
         title: Optional[str] = None) -> Any:
    """A figure of a solver's full result between the densities it was given.

    result is what a solver returns with full=True (PlainflowResult, FracflowResult,
    MixflowResult or MatrixflowResult) or what converged_distance returns. The panels, each with
    its colour bar, on the unit square with the first grid index along x:
      plainflow: rho0, rho1, rho0 - rho1 with the flux U as arrows, the potential Phi;
      fracflow: the partial densities t_rho0 and t_rho1 (the densities' outlines over them),
        their difference with the flux M, Phi;
      mixflow: each species' rho0 - rho1 with its flux, and each exchange field W;
      symflow, hermflow: the trace of rho0 - rho1 with the trace of U, the trace of Phi, the
        size of W at each point (its Frobenius norm over the members).
    Differences, and fields that are all zero, take a colour scale with zero in the middle; the
    panels of like fields (the two densities, mixflow's species, its exchanges) share one scale.
    norm, the ground norm the call used, goes into the titles with dist; title heads the figure.

    Returns the matplotlib Figure. Raises ImportError without matplotlib and ValueError for a
    result that is none of these or densities that do not fit it.

    Examples
    --------
    >>> import numpy as np, gridflow
    >>> rho0 = np.zeros((8, 8)); rho0[1, 1] = 1
    >>> rho1 = np.zeros((8, 8)); rho1[6, 5] = 1
    >>> result = gridflow.plainflow(rho0, rho1, 0.01, 0.2, 3000, 1, full=True, quiet=True)
    >>> figure = gridflow.plot(result, rho0, rho1, norm=1)
    >>> [axes.get_title() for axes in figure.axes if axes.get_title()][2]
    'rho0 - rho1, flux (l1 norm, dist 1.286)'
    """
    try:
        from matplotlib.figure import Figure
    except ImportError as missing:
        raise ImportError('gridflow.plot needs matplotlib: pip install "gridflow[plot]"') from missing
    from .convergence import ConvergedDistance

    if isinstance(result, ConvergedDistance):
        result = result.result
    rho0, rho1 = np.asarray(rho0), np.asarray(rho1)
    if not isinstance(result, (PlainflowResult, FracflowResult, MixflowResult, MatrixflowResult)):
        raise ValueError("gridflow.plot: result is a solver's full result or converged_distance's, "
                         f"not {type(result).__name__}")
    n = np.shape(result.Phi)[0]
    if rho0.shape != rho1.shape or rho0.shape[:2] != (n, n):
        raise ValueError(f"gridflow.plot: rho0 and rho1 are the densities of the call, on its "
                         f"{n} x {n} grid")
    cost = f"dist {result.dist:.4g}"
    if norm is not None:
        cost = f"{_NORMS.get(norm, f'norm {norm}')} norm, {cost}"

    scales: list = []  # panels that share a colour scale
    if isinstance(result, PlainflowResult):
        panels = [(rho0, "rho0", None), (rho1, "rho1", None),
                  (rho0 - rho1, f"rho0 - rho1, flux ({cost})", result.U), (result.Phi, "potential Phi", None)]
        scales = [(0, 1)]
        columns = 4
    elif isinstance(result, FracflowResult):
        panels = [(result.t_rho0, "t_rho0 within rho0", rho0), (result.t_rho1, "t_rho1 within rho1", rho1),
                  (result.t_rho0 - result.t_rho1, f"t_rho0 - t_rho1, flux ({cost})", result.M),
                  (result.Phi, "potential Phi", None)]
        scales = [(0, 1)]
        columns = 4
    elif isinstance(result, MixflowResult):
        moved = rho0 - rho1
        panels = [(moved[:, :, s], f"species {s + 1}: rho0 - rho1, flux", result.U[:, :, s, :])
                  for s in range(3)]
        panels += [(result.W[:, :, k], f"exchange W, species {pair}", None)
                   for k, pair in enumerate(("1 and 2", "2 and 3", "1 and 3"))]
        # The species on one colour scale and the exchanges on another, so that a species that
        # does not move, or an exchange that is only round-off, shows as the zero it is.
        scales = [(0, 1, 2), (3, 4, 5)]
        columns = 3
    else:
        trace = lambda field: np.real(np.einsum("ijaa...->ij...", field))  # noqa: E731
        size = np.sqrt(np.sum(np.abs(result.W) ** 2, axis=(2, 3, 4)))
        panels = [(trace(rho0 - rho1), f"trace of rho0 - rho1, of the flux ({cost})", trace(result.U)),
                  (trace(result.Phi), "trace of the potential Phi", None),
                  (size, "size of W at each point", None)]
        columns = 3
    rows = -(-len(panels) // columns)
    limits = [_colour_limits([field]) for field, _, _ in panels]
    for group in scales:
        shared = _colour_limits([panels[k][0] for k in group])
        for k in group:
            limits[k] = shared
    figure = Figure(figsize=(3.6 * columns, 3.3 * rows), layout="constrained")
    # One length scale for the arrows of every panel: the largest flux spans 1.5 arrow spacings.
    fluxes = [np.abs(over) for _, _, over in panels if over is not None and over.ndim == 3]
    largest = max((float(np.max(flux)) for flux in fluxes), default=0.0)
    for k, (field, heading, over) in enumerate(panels):
        _panel(figure.add_subplot(rows, columns, k + 1), np.real(field), heading, over, largest, limits[k])
    if title is None:
        name = type(result).__name__.removesuffix("Result").lower()
        if isinstance(result, MatrixflowResult):
            name = "hermflow" if np.iscomplexobj(result.W) or np.iscomplexobj(rho0) else "symflow"
        title = f"{name}: {cost}"
    figure.suptitle(title)
    return figure


def _colour_limits(fields: list) -> tuple:
    """The colour map and its range for fields drawn on one scale: where any value is negative,
    or all are zero, red through white to blue with zero in the middle; else from the least
    value to the largest."""
    values = np.concatenate([np.real(np.asarray(field)).ravel() for field in fields])
    largest = float(np.max(np.abs(values)))
    if largest == 0 or np.any(values < 0):
        limit = largest or 1.0
        return "RdBu_r", -limit, limit
    return "viridis", float(np.min(values)), largest


def _panel(axes: Any, field: np.ndarray, heading: str, over: Optional[np.ndarray],
           largest: float, limits: tuple) -> None:
    """One field on the unit square, x along the first index, in the colour map and range of
    limits; over it a flux (n x n x 2) as arrows, the largest of all panels' fluxes 1.5 arrow
    spacings long, or a density's outline (n x n), where given."""
    n = field.shape[0]
    colours, low, high = limits
    image = axes.imshow(field.T, origin="lower", extent=(0, 1, 0, 1), interpolation="nearest",
                        cmap=colours, vmin=low, vmax=high)
    axes.figure.colorbar(image, ax=axes, shrink=0.85)
    if over is not None and over.ndim == 3:
        if largest > 0:
            _arrows(axes, over, largest)
    elif over is not None and np.ptp(over) > 0:
        axes.contour(np.linspace(0, 1, n), np.linspace(0, 1, n), over.T, levels=[0.5 * float(np.max(over))],
                     colors="white", linewidths=1.5)
    axes.set_title(heading, fontsize=9)
    axes.set_xlabel("x (first index)", fontsize=8)
    axes.set_ylabel("y", fontsize=8)
    axes.tick_params(labelsize=7)


def _arrows(axes: Any, flux: np.ndarray, largest: float) -> None:
    """About _ARROWS arrows a side, the largest flux 1.5 of their spacings long."""
    n = flux.shape[0]
    step = max(1, n // _ARROWS)
    points = (np.arange(0, n, step) + 0.0) / max(n - 1, 1)
    x, y = np.meshgrid(points, points, indexing="ij")
    spacing = step / max(n - 1, 1)
    axes.quiver(x, y, np.real(flux[::step, ::step, 0]), np.real(flux[::step, ::step, 1]),
                color="black", angles="xy", scale_units="xy", scale=largest / (1.5 * spacing),
                pivot="mid", width=0.006)
