"""gridflow.plot: a figure of every solver's result, drawn headless, and the example script."""

import math
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import gridflow

matplotlib = pytest.importorskip("matplotlib")
from matplotlib.image import imread  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]


def bump(n, cx, cy):
    x, y = np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n), indexing="ij")
    rho = np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / 0.02)
    return rho / rho.sum()


def results():
    """Each solver's result, a few hundred iterations on small grids: what it is, the call's
    densities and the panels the figure has."""
    rho0, rho1 = bump(16, 0.3, 0.3), bump(16, 0.7, 0.6)
    yield "plainflow", gridflow.plainflow(rho0, rho1, 1e-3, 0.1, 300, 2, full=True, quiet=True), rho0, rho1, 4
    yield "converged_distance", gridflow.converged_distance("plainflow", rho0, rho1, 1e-2), rho0, rho1, 4
    f0, f1 = 32 * bump(32, 0.3, 0.3) / bump(32, 0.3, 0.3).max(), bump(32, 0.7, 0.6) / bump(32, 0.7, 0.6).max()
    yield "fracflow", gridflow.fracflow(f0, f1, 5, 0.01, 1, 0.05, 300, False, 1, full=True, quiet=True), f0, f1, 4
    s0 = np.stack([rho0, 0 * rho0, 0 * rho0], axis=2)
    s1 = np.stack([0 * rho1, 0 * rho1, rho1], axis=2)
    yield "mixflow", gridflow.mixflow(s0, s1, 1, 1, 1, 0.5, 1e-3, 1e-2, 0.1, 300, 1, 1, full=True, quiet=True), s0, s1, 6
    m0, m1 = np.zeros((8, 8, 3, 3), complex), np.zeros((8, 8, 3, 3), complex)
    m0[1, 1] = np.eye(3)
    m1[6, 5] = np.eye(3) + np.array([[0, 1j, 0], [-1j, 0, 0], [0, 0, 0]]) / 2
    L = np.stack([np.eye(3), np.array([[0, 1, 0], [1, 0, 0], [0, 0, 0]])], axis=2)
    yield "hermflow", gridflow.hermflow(m0, m1, L, 1, 1e-3, 1e-3, 0.1, 300, 1, 1, full=True, quiet=True), m0, m1, 3


@pytest.mark.parametrize("what, result, rho0, rho1, panels", list(results()), ids=lambda v: v if isinstance(v, str) else "")
def test_every_result_draws_its_panels_into_a_png_of_substance(tmp_path, what, result, rho0, rho1, panels):
    figure = gridflow.plot(result, rho0, rho1, norm=1, title=what)
    drawn = [axes for axes in figure.axes if axes.get_title()]
    assert len(drawn) == panels and figure.get_suptitle() == what
    assert any("dist" in axes.get_title() for axes in drawn) or what == "mixflow"
    figure.savefig(tmp_path / "figure.png", dpi=60)
    pixels = imread(tmp_path / "figure.png")
    colours = np.unique(pixels.reshape(-1, pixels.shape[2]), axis=0)
    assert pixels.shape[0] > 150 and len(colours) > 100, "a picture with its fields in colour"


def test_the_titles_name_the_norm_and_the_distance():
    rho0, rho1 = bump(16, 0.3, 0.3), bump(16, 0.7, 0.6)
    result = gridflow.plainflow(rho0, rho1, 1e-3, 0.1, 100, 2, full=True, quiet=True)
    figure = gridflow.plot(result, rho0, rho1, norm=2)
    assert figure.get_suptitle() == f"plainflow: l2 norm, dist {result.dist:.4g}"


@pytest.mark.parametrize("arguments, message", [
    (("a result", np.ones((4, 4)), np.ones((4, 4))), "result is a solver's full result"),
    ((gridflow.PlainflowResult(1.0, np.zeros((4, 4, 2)), np.zeros((4, 4))), np.ones((8, 8)), np.ones((8, 8))),
     "rho0 and rho1 are the densities of the call, on its 4 x 4 grid"),
])
def test_refusals(arguments, message):
    with pytest.raises(ValueError, match=message):
        gridflow.plot(*arguments)


def test_the_example_script_writes_a_picture_of_each_solver(tmp_path):
    finished = subprocess.run([sys.executable, str(ROOT / "examples" / "plot_example.py"), str(tmp_path)],
                              capture_output=True, text=True, timeout=600)
    assert finished.returncode == 0, finished.stderr
    for name in ("plainflow", "fracflow", "mixflow", "symflow"):
        picture = tmp_path / f"{name}_python.png"
        assert picture.stat().st_size > 20000, name
        assert f"{name}_python.png: {name}: l1 norm, dist" in finished.stdout
    assert math.isclose(float(finished.stdout.split("plainflow: l1 norm, dist ")[1].split()[0]), 0.7, rel_tol=0.01)


def test_like_fields_share_a_colour_scale():
    """mixflow's species 2 does not move and two of its exchanges are round-off: on the scales
    the species and the exchanges share they show as the zeros they are."""
    rho0, rho1 = bump(16, 0.3, 0.3), bump(16, 0.7, 0.6)
    s0 = np.stack([rho0, 0 * rho0, 0 * rho0], axis=2)
    s1 = np.stack([0 * rho1, 0 * rho1, rho1], axis=2)
    result = gridflow.mixflow(s0, s1, 1, 1, 1, 0.5, 1e-3, 1e-2, 0.1, 300, 1, 1, full=True, quiet=True)
    figure = gridflow.plot(result, s0, s1)
    scales = [axes.images[0].get_clim() for axes in figure.axes if axes.get_title()]
    largest = float(np.max(np.abs(s0 - s1)))
    assert scales[:3] == [(-largest, largest)] * 3
    exchange = float(np.max(np.abs(result.W)))
    assert exchange > 0 and scales[3:] == [(-exchange, exchange)] * 3
