"""image_density against the Octave function on the same pictures, and what it refuses."""

import pathlib

import numpy as np
import pytest

from gridflow.images import image_density

RNG = np.random.default_rng(20261224)

# Picture, n, floor: downsampling by cells that cut pixels, an RGB picture, a non-square one
# stretched up onto more cells than it has pixels, a logical mask, and the grid of one point.
PICTURES = {
    "grey uint8, 37 x 53 onto 16": (RNG.integers(0, 256, (37, 53), dtype=np.uint8), 16, 0.01),
    "RGB uint8, 24 x 40 onto 8": (RNG.integers(0, 256, (24, 40, 3), dtype=np.uint8), 8, 0.0),
    "grey double, 3 x 5 onto 8": (RNG.random((3, 5)), 8, 0.5),
    "logical, 20 x 12 onto 4": (RNG.random((20, 12)) > 0.7, 4, 0.0),
    "RGB double, 6 x 9 onto 1": (RNG.random((6, 9, 3)), 1, 0.0),
    "RGBA uint8, 24 x 40 onto 8": (RNG.integers(0, 256, (24, 40, 4), dtype=np.uint8), 8, 0.0),
}


@pytest.mark.parametrize("picture, n, floor", PICTURES.values(), ids=PICTURES.keys())
def test_matches_octave(octave, picture, n, floor):
    expected = octave.run(f"rho = image_density(picture, {n}, {floor!r});", {"picture": picture},
                          ("rho",))["rho"]
    rho = image_density(picture, n, floor=floor)
    assert rho.shape == (n, n) and rho.flags.f_contiguous, "in the order the solvers read"
    # The two matrix products go through different BLAS builds, which may round the last bit
    # differently; everything else is the same arithmetic.
    np.testing.assert_allclose(rho, expected, rtol=1e-14, atol=0)


GREY = RNG.random((12, 10))
RGB = np.stack([GREY, GREY ** 2, 1 - GREY], axis=2)
ALIKE = {
    "trailing singleton": (GREY[:, :, None], GREY),
    "RGB with a trailing singleton": (RGB[:, :, :, None], RGB),
    "vector as a column": (GREY[:, 0], GREY[:, :1]),
}


@pytest.mark.parametrize("shaped, plain", ALIKE.values(), ids=ALIKE.keys())
def test_shapes_octave_treats_alike(shaped, plain):
    np.testing.assert_array_equal(image_density(shaped, 4), image_density(plain, 4))


PICTURE = "image_density: PICTURE is a real m x k matrix, or an m x k x 3 (RGB) or m x k x 4 (RGBA) array"
FILE_NAME = ("image_density: PICTURE is the picture, not its file name: read it first "
             "(imageio.v3.imread, or numpy.asarray(PIL.Image.open(name)))")
VALUES = "image_density: PICTURE has negative or non-finite values"
N = "image_density: N is a power of two from 1 to 4096"
FLOOR = "image_density: FLOOR is a number of at least 0"
REFUSED = [
    ((np.ones((8, 8)), 3), N),
    ((np.ones((8, 8)), 8192), N),
    ((np.ones((8, 8)), 0), N),
    ((np.ones((8, 8)), [4, 4]), N),
    ((np.ones((8, 8)), "4"), N),
    ((np.ones((8, 8)), 4, -1), FLOOR),
    ((np.ones((8, 8)), 4, np.nan), FLOOR),
    ((np.ones((8, 8)), 4, np.inf), FLOOR),
    ((np.ones((8, 8)), 4, [0, 1]), FLOOR),
    ((np.ones((8, 8)), 4, 1j), FLOOR),
    ((-np.ones((8, 8)), 4), VALUES),
    ((np.array([[1, np.nan], [1, 1]]), 2), VALUES),
    ((np.array([[1, np.inf], [1, 1]]), 2), VALUES),
    ((np.stack([-np.ones((4, 4)), np.zeros((4, 4)), np.zeros((4, 4))], axis=2), 2), VALUES),
    ((np.ones((4, 4, 2)), 2), PICTURE),
    ((np.ones((4, 4, 3, 2)), 2), PICTURE),
    ((np.ones((4, 4), complex), 2), PICTURE),
    ((np.zeros((0, 4)), 2), PICTURE),
    (("camera.png", 2), FILE_NAME),
    ((pathlib.Path("camera.png"), 2), FILE_NAME),
    ((np.ones((4, 4, 5)), 2), PICTURE),
    ((np.zeros((8, 8)), 4), "image_density: PICTURE is black everywhere: give a FLOOR"),
]


@pytest.mark.parametrize("arguments, message", REFUSED)
def test_refusals(arguments, message):
    with pytest.raises(ValueError) as refused:
        image_density(*arguments)
    assert str(refused.value) == message
