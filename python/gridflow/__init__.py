"""gridflow: optimal transport on square grids, on an NVIDIA GPU or on all cores of the CPU.

The solvers are the compiled drivers of gridflow's MATLAB and Octave modules, called in
process: the same arguments, the same single-precision arithmetic, the same results bit for bit.

    plainflow    scalar densities, l1 or l2 ground norm
    fracflow     partial transport: only a given mass moves
    mixflow      three species that may change species
    symflow      densities of real symmetric 3 x 3 matrices
    hermflow     densities of complex Hermitian 3 x 3 matrices
    symbolprobe  checks the GPU's constant memory

Each prints its progress to sys.stdout (quiet=True, or the quiet() context manager, keeps it
quiet) and returns the distance, or all its outputs as a named tuple with full=True.
flow_residual, mixflow_residual and matrixflow_residual tell whether a result has converged;
converged_distance runs a solver until it has; image_density makes a density from a picture;
distance_matrix computes all pairwise distances on a Dask cluster; plot draws a result
(matplotlib: pip install "gridflow[plot]").

>>> import numpy as np, gridflow
>>> rho0 = np.zeros((4, 4)); rho0[0, 0] = 1
>>> rho1 = np.zeros((4, 4)); rho1[3, 0] = 1
>>> round(gridflow.plainflow(rho0, rho1, 0.01, 1.3, 20000, 1, quiet=True), 3)
1.0
"""

from ._distances import distance_matrix
from .convergence import (
    ConvergedDistance,
    ConvergenceReport,
    FlowResidual,
    converged_distance,
    flow_residual,
    matrixflow_residual,
    mixflow_residual,
)
from .images import image_density
from ._pictures import plot
from ._flavours import built as built_flavours
from ._flavours import flavour
from ._solvers import (
    FracflowResult,
    MatrixflowResult,
    MixflowResult,
    PlainflowResult,
    SolverError,
    fracflow,
    hermflow,
    mixflow,
    plainflow,
    quiet,
    symbolprobe,
    symflow,
    threads,
)

__version__ = "0.1.0"

__all__ = [
    "ConvergedDistance", "ConvergenceReport", "FlowResidual", "FracflowResult", "MatrixflowResult",
    "MixflowResult", "PlainflowResult", "SolverError", "built_flavours", "converged_distance",
    "distance_matrix", "flavour", "flow_residual", "fracflow", "hermflow", "image_density",
    "matrixflow_residual", "mixflow", "mixflow_residual", "plainflow", "plot", "quiet",
    "symbolprobe", "symflow", "threads",
]
