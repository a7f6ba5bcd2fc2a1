"""Which build of the solvers runs the calls: the GPU flavour (CUDA) or the CPU flavour."""

from __future__ import annotations

import atexit
import importlib
import importlib.util
import os
import threading
from types import ModuleType

_FOLDERS = {"cpu": "gridflow._cpu", "gpu": "gridflow._gpu"}
# The solvers that compute a distance, then the probe, plainflow's solve to a tolerance, the
# residual helpers' arithmetic and converged_distance's problem of a grid.
TRANSPORT_SOLVERS = ("plainflow", "fracflow", "mixflow", "symflow", "hermflow")
SOLVERS = TRANSPORT_SOLVERS + ("symbolprobe", "convergedflow", "residuals", "levelproblem")

_lock = threading.Lock()
_current: str | None = None


def built() -> tuple[str, ...]:
    """The flavours this installation has: 'cpu' always, 'gpu' where nvcc was found."""
    return tuple(name for name, package in _FOLDERS.items() if importlib.util.find_spec(package) is not None)


def _default() -> str:
    chosen = os.environ.get("GRIDFLOW_FLAVOUR", "")
    if chosen:
        return chosen
    return "gpu" if "gpu" in built() and os.path.exists("/dev/nvidia0") else "cpu"


def flavour(choice: str | None = None) -> str:
    """The flavour in use, 'cpu' or 'gpu'; flavour('gpu') or flavour('cpu') switches.

    On import gridflow takes the GPU flavour where it was built and an NVIDIA device is present
    (/dev/nvidia0), the CPU flavour otherwise; the environment variable GRIDFLOW_FLAVOUR, set to
    cpu or gpu, decides instead. Both flavours compute the same single-precision arithmetic.
    Where there is no NVIDIA driver or GPU, a call of the GPU flavour ends in SolverError with
    "no NVIDIA driver or GPU found; the CPU flavour is gridflow.flavour('cpu')".

    >>> import gridflow
    >>> gridflow.flavour() in ('cpu', 'gpu')
    True
    """
    global _current
    with _lock:
        if choice is None:
            if _current is None:
                _current = _checked(_default())
            return _current
        _current = _checked(choice)
        return _current


def _checked(choice: str) -> str:
    if not isinstance(choice, str) or choice not in _FOLDERS:
        raise ValueError(f"gridflow.flavour: choose 'cpu' or 'gpu', not {choice!r}")
    if choice not in built():
        raise ValueError(f"gridflow.flavour: the {choice} flavour was not built (no nvcc at install time)")
    return choice


def solver_module(solver: str) -> ModuleType:
    """The extension module of a solver in the flavour in use."""
    return importlib.import_module(f"{_FOLDERS[flavour()]}.{solver}")


def cpu_module(name: str = "plainflow") -> ModuleType:
    """An extension module of the CPU flavour, which every installation has: the runtime's
    reading of its settings is asked through it, and the host arithmetic alike in both flavours
    (the residuals, converged_distance's problem of a grid) is done by it."""
    return importlib.import_module(f"{_FOLDERS['cpu']}.{name}")


def loaded_modules() -> list[ModuleType]:
    """The solvers' extension modules imported so far, of both flavours."""
    import sys

    names = (f"{package}.{solver}" for package in _FOLDERS.values() for solver in SOLVERS)
    return [sys.modules[name] for name in names if name in sys.modules]


def _unload_all() -> None:
    for module in loaded_modules():
        module.unload()


# The CPU flavour's worker threads stop before the interpreter goes.
atexit.register(_unload_all)
