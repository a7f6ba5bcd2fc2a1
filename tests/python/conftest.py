"""Fixtures of the Python tests: an Octave session that runs the modules the CMake build made,
to compare with, and the host's record of what a call left behind."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest
import scipy.io

ROOT = Path(__file__).resolve().parents[2]


def octave_modules() -> Path:
    """The folder of the Octave modules and functions: GRIDFLOW_OCTAVE_MODULES, or build/cpu/mex."""
    return Path(os.environ.get("GRIDFLOW_OCTAVE_MODULES", ROOT / "build" / "cpu" / "mex"))


def as_octave(value):
    """Numbers cross as doubles, as Octave's own literals are; a bool stays logical, a string
    a char array."""
    if isinstance(value, (bool, np.bool_, str)):
        return value
    return np.asarray(value, dtype=np.complex128 if np.iscomplexobj(value) else np.float64)


class Octave:
    """Runs Octave code on named arrays and hands back the named arrays it sets.

    The values cross as MAT-files, which carry doubles (real and complex) bit for bit."""

    def __init__(self, modules: Path):
        self.modules = modules

    def run(self, code: str, inputs: dict | None = None, outputs: tuple = ()) -> dict:
        with tempfile.TemporaryDirectory() as folder:
            given = Path(folder, "inputs.mat")
            taken = Path(folder, "outputs.mat")
            scipy.io.savemat(given, {name: as_octave(value) for name, value in (inputs or {}).items()},
                             format="5", oned_as="column")
            names = ", ".join(f"'{name}'" for name in outputs) or "'-struct', 'nothing'"
            script = (
                f"addpath('{self.modules}'); load('{given}'); nothing = struct();\n"
                f"{code}\n"
                f"save('-v6', '{taken}', {names});\n"
            )
            finished = subprocess.run(
                ["octave-cli", "--no-gui", "--norc", "--no-history", "--quiet", "--no-window-system", "--eval", script],
                capture_output=True, text=True, timeout=600,
            )
            if finished.returncode != 0:
                raise AssertionError(f"Octave failed:\n{finished.stdout}\n{finished.stderr}")
            loaded = scipy.io.loadmat(taken, squeeze_me=False)
            return {name: loaded[name] for name in outputs}


@pytest.fixture(scope="session")
def octave() -> Octave:
    """Skipped without Octave's modules, unless GRIDFLOW_OCTAVE_MODULES names them: then they
    must be there, as in CI."""
    modules = octave_modules()
    if shutil.which("octave-cli") is None or not (modules / "plainflow.mex").exists():
        if "GRIDFLOW_OCTAVE_MODULES" in os.environ:
            pytest.fail(f"GRIDFLOW_OCTAVE_MODULES is set, but Octave or its modules in {modules} are missing")
        pytest.skip(f"no Octave, or no Octave modules in {modules}")
    return Octave(modules)


def scalar(values: dict, name: str) -> float:
    return float(np.asarray(values[name]).reshape(()))
