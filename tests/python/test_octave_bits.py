"""Python and Octave run the same compiled drivers: the same inputs give the same bits."""

import numpy as np
import pytest

import gridflow


def bits(values):
    values = np.asarray(values)
    if np.iscomplexobj(values):
        return np.concatenate([bits(values.real), bits(values.imag)])
    return values.astype(np.float64).reshape(-1, order="F").view(np.uint64)


def bumps(n, centres, width=0.05):
    x, y = np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n), indexing="ij")
    return [np.exp(-((x - a) ** 2 + (y - b) ** 2) / width) for a, b in centres]


def problems():
    rng = np.random.default_rng(5)
    rho0, rho1 = bumps(16, [(0.3, 0.2), (0.7, 0.8)])
    f0, f1 = bumps(32, [(0.2, 0.3), (0.8, 0.6)])
    species0 = np.stack(bumps(8, [(0.2, 0.2), (0.5, 0.5), (0.8, 0.2)]), axis=2)
    species1 = np.stack(bumps(8, [(0.8, 0.8), (0.2, 0.5), (0.5, 0.2)]), axis=2)
    n = 4
    sym0 = rng.standard_normal((n, n, 3, 3))
    sym0 = sym0 + sym0.transpose(0, 1, 3, 2)
    sym1 = sym0[::-1, ::-1].copy()
    L = np.zeros((3, 3, 2))
    L[0, 1, 0] = L[1, 0, 0] = 1
    L[1, 2, 1] = L[2, 1, 1] = 0.5
    herm0 = sym0 + 1j * rng.standard_normal((n, n, 3, 3))
    herm1 = herm0[::-1].copy()
    complex_L = L + 1j * np.stack([np.array([[0, 1, 0], [-1, 0, 0], [0, 0, 0]])] * 2, axis=2)
    return [
        ("plainflow", [rho0, rho1, 0.002, 0.2, 300, 1], 3),
        ("plainflow", [rho0, rho1, 0.002, 0.2, 300, 2], 3),
        ("fracflow", [f0, f1, 0.5 * f0.sum(), 0.003, 1, 0.05, 40, True, 1], 5),
        ("fracflow", [f0, 2 * f1, 0.7 * f0.sum(), 0.003, 1, 0.05, 40, False, 2], 5),
        ("mixflow", [species0, species1, 1, 2, 0.5, 0.7, 0.002, 0.02, 0.1, 200, 3, 2], 4),
        ("symflow", [sym0, sym1, L, 0.5, 0.01, 0.01, 0.05, 100, 2, 1], 4),
        ("hermflow", [herm0, herm1, complex_L, 0.5, 0.01, 0.01, 0.05, 100, 1, 2], 4),
    ]


PROBLEMS = problems()


@pytest.fixture(scope="module")
def octave_outputs(octave):
    """Every problem's outputs from Octave's modules, in one session."""
    inputs, code, names = {}, [], []
    for index, (solver, arguments, count) in enumerate(PROBLEMS):
        argument_names = []
        for position, value in enumerate(arguments):
            name = f"a{index}_{position}"
            inputs[name] = value
            argument_names.append(name)
        outputs = [f"o{index}_{k}" for k in range(count)]
        names += outputs
        code.append(f"evalc('[{', '.join(outputs)}] = {solver}({', '.join(argument_names)});');")
    # A logical argument crosses as a number: make it logical again.
    for index, (solver, arguments, _) in enumerate(PROBLEMS):
        for position, value in enumerate(arguments):
            if isinstance(value, bool):
                code.insert(0, f"a{index}_{position} = logical(a{index}_{position});")
    code.append("probe = evalc('symbolprobe');")
    return octave.run("\n".join(code), inputs, tuple(names) + ("probe",))


@pytest.mark.parametrize("index", range(len(PROBLEMS)), ids=[f"{p[0]}-{i}" for i, p in enumerate(PROBLEMS)])
def test_every_output_has_the_octave_modules_bits(octave_outputs, index):
    solver, arguments, count = PROBLEMS[index]
    result = getattr(gridflow, solver)(*arguments, full=True, quiet=True)
    assert len(result) == count
    for k, value in enumerate(result):
        theirs = octave_outputs[f"o{index}_{k}"]
        ours = np.asarray(value)
        if np.iscomplexobj(ours):
            # Octave gives an array whose imaginary parts are all zero as real.
            theirs = theirs.astype(np.complex128)
        assert ours.size == theirs.size, (solver, k)
        if k > 0:
            assert ours.shape == theirs.shape, (solver, k)
        assert np.array_equal(bits(ours), bits(theirs)), f"{solver} output {k} differs from Octave's"


def test_symbolprobe_prints_what_octaves_prints(octave_outputs):
    theirs = str(np.asarray(octave_outputs["probe"]).reshape(-1)[0]).splitlines()
    assert gridflow.symbolprobe(quiet=True) == theirs
