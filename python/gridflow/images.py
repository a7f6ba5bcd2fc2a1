"""Densities from pictures: the Octave package's image_density, with the same messages."""

from __future__ import annotations

import math
import os

import numpy as np
from numpy.typing import ArrayLike

from .convergence import _octave_shape, _real_scalar, _sequential_sum

_GRID_SIZES = frozenset(2 ** k for k in range(13))


def image_density(picture: ArrayLike, n: int, floor: float = 0.0) -> np.ndarray:
    """A density of unit mass on the n x n grid from an image or a matrix.

    The mass follows the brightness of picture: an m x k array of grey values (any real type,
    as an image reader returns it), an m x k x 3 array (RGB, made grey as
    0.2989 R + 0.5870 G + 0.1140 B) or an m x k x 4 array (RGBA, as PIL and imageio give PNGs:
    its colour, the alpha dropped). Each axis is resampled to n, a power of two from 1 to 4096,
    by averaging: every grid cell takes the mean over the part of the picture it covers
    (pixels cut by a cell's edge count by the share they have in it). floor times the mean grey
    value is added everywhere before the mass is made 1, so that black regions are not empty:
    empty regions slow the solvers' convergence.

    The first grid index is the picture's row from the top, the second its column from the
    left, so that showing the density as an image shows the picture upright. The density comes
    in Fortran order, the order the solvers read in place. A picture that is
    not square is stretched to the square grid: crop it first to keep its proportions.

    Raises ValueError, with the Octave function's message, for an n that is no power of two up
    to 4096, a negative floor, a picture that is not a real m x k, m x k x 3 or m x k x 4 array
    (a file name: read the picture first), has negative or non-finite values, or is black
    everywhere without a floor.

    Examples
    --------
    >>> import numpy as np
    >>> image_density(np.array([[0, 0], [0, 4]]), 2, floor=1)
    array([[0.125, 0.125],
           [0.125, 0.625]])

    Three rows onto two cells of 1.5 rows each: the middle row counts half in each cell, so the
    first cell's mean is (2/3) 0.5 + (1/3) 4.5 = 11/6, of the four cells' 22 together.

    >>> picture = np.arange(12.0).reshape(3, 4)
    >>> image_density(picture, 2) * 22
    array([[1.83333333, 3.83333333],
           [7.16666667, 9.16666667]])
    """
    size = _real_scalar(n)
    if size not in _GRID_SIZES:
        raise ValueError("image_density: N is a power of two from 1 to 4096")
    fraction = _real_scalar(floor)
    # An infinite floor would drown the picture: every value NaN.
    if fraction is None or not 0 <= fraction < math.inf:
        raise ValueError("image_density: FLOOR is a number of at least 0")
    if isinstance(picture, (str, bytes, os.PathLike)):
        raise ValueError("image_density: PICTURE is the picture, not its file name: read it first "
                         "(imageio.v3.imread, or numpy.asarray(PIL.Image.open(name)))")
    array = np.asarray(picture)
    shape = _octave_shape(array.shape)
    if array.dtype.kind not in "biuf" or array.size == 0 or len(shape) > 3 or shape[2:] not in ((), (3,), (4,)):
        raise ValueError("image_density: PICTURE is a real m x k matrix, or an m x k x 3 (RGB) or "
                         "m x k x 4 (RGBA) array")
    grey = array.reshape(shape).astype(np.float64)
    if grey.ndim == 3:
        grey = grey[:, :, :3]
        grey = 0.2989 * grey[:, :, 0] + 0.5870 * grey[:, :, 1] + 0.1140 * grey[:, :, 2]
    if not np.all(np.isfinite(grey)) or np.any(grey < 0):
        raise ValueError("image_density: PICTURE has negative or non-finite values")
    cells = int(size)
    grey = _averaging(grey.shape[0], cells) @ grey @ _averaging(grey.shape[1], cells).T
    grey = grey + fraction * (_sequential_sum(grey) / grey.size)
    total = _sequential_sum(grey)
    if total == 0:
        raise ValueError("image_density: PICTURE is black everywhere: give a FLOOR")
    return np.asfortranarray(grey / total)


def _averaging(m: int, n: int) -> np.ndarray:
    """The n x m matrix that averages m values over n equal cells: entry (r, p) is the share of
    cell r that pixel p covers, pixel p over [p, p + 1] and cell r over [r m/n, (r + 1) m/n]
    (exact: n is a power of two)."""
    edges = np.arange(n + 1) * m / n
    left, right = edges[:-1, None], edges[1:, None]
    pixels = np.arange(m)
    overlap = np.minimum(pixels + 1, right) - np.maximum(pixels, left)
    return np.maximum(overlap, 0) / (right - left)
