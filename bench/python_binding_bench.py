"""What a call costs from Python against the same call of the Octave module, in one run.

Both run the same compiled driver; the difference is the host around it: NumPy conversion,
the GIL released and the in-process MEX host against Octave's interpreter and MEX interface.
Run with the package installed and the Octave modules built (cmake --preset cpu):

    python bench/python_binding_bench.py [--octave-modules build/cpu/mex] [google benchmark flags]

It prints a table at the end (medians over --benchmark_repetitions): per call, plainflow at n = 32 and 256 with 0 and 1000 iterations,
from Python (quiet; printing its console lines to a discarded stream; quiet with inputs already
in the grid's memory order, np.asfortranarray) and from Octave
(printing to a discarded stream), and the binding's overhead as a share of a 1000-iteration call.
"""

import argparse
import io
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import google_benchmark as benchmark
import numpy as np

import gridflow

SIZES = (32, 256)
ITERATIONS = (0, 1000)


def densities(n):
    x, y = np.meshgrid(np.linspace(0, 1, n), np.linspace(0, 1, n), indexing="ij")
    rho0 = np.exp(-((x - 0.3) ** 2 + (y - 0.3) ** 2) / 0.02)
    rho1 = np.exp(-((x - 0.7) ** 2 + (y - 0.6) ** 2) / 0.02)
    return rho0 / rho0.sum(), rho1 / rho1.sum()


def steps(n):
    h = 1 / (n - 1)
    mu = (0.9 * h ** 2 / 8 * 1e-6) ** 0.5
    return mu, 0.9 * h ** 2 / 8 / mu


class Discarded(io.TextIOBase):
    def write(self, text):
        return len(text)


QUIET, PRINTING, GRID_ORDERED = 0, 1, 2


def python_call(state):
    n, iterations, mode = state.range(0), state.range(1), state.range(2)
    rho0, rho1 = densities(n)
    if mode == GRID_ORDERED:
        # Already in the drivers' order: read in place, where a C-ordered array is copied.
        rho0, rho1 = np.asfortranarray(rho0), np.asfortranarray(rho1)
    mu, tau = steps(n)
    shown = sys.stdout
    sys.stdout = Discarded()
    try:
        while state:
            gridflow.plainflow(rho0, rho1, mu, tau, iterations, 1, quiet=mode != PRINTING)
    finally:
        sys.stdout = shown


options = benchmark.option.unit(benchmark.kMicrosecond)(python_call)
for n in SIZES:
    for iterations in ITERATIONS:
        for mode in (QUIET, PRINTING, GRID_ORDERED):
            options = benchmark.option.args([n, iterations, mode])(options)
benchmark.register(options, name="python_call")


def octave_calls(modules: Path, repetitions: int) -> dict:
    """The median time of a call of the Octave module per case, its console discarded."""
    with tempfile.TemporaryDirectory() as folder:
        results = Path(folder, "octave.txt")
        lines = [f"addpath('{modules}'); out = fopen('{results}', 'w');"]
        for n in SIZES:
            lines.append(
                f"n = {n}; h = 1/(n-1); [x, y] = ndgrid(linspace(0, 1, n));"
                "rho0 = exp(-((x-0.3).^2 + (y-0.3).^2)/0.02); rho0 = rho0/sum(rho0(:));"
                "rho1 = exp(-((x-0.7).^2 + (y-0.6).^2)/0.02); rho1 = rho1/sum(rho1(:));"
                "mu = sqrt(0.9*h^2/8 * 1e-6); tau = 0.9*h^2/8 / mu;")
            for iterations in ITERATIONS:
                lines.append(
                    f"d = plainflow(rho0, rho1, mu, tau, {iterations}, 1); t = zeros(1, {repetitions});"
                    f"for r = 1:{repetitions}; s = tic; d = plainflow(rho0, rho1, mu, tau, {iterations}, 1);"
                    f" t(r) = toc(s); end; fprintf(out, '%d %d %.9g\\n', n, {iterations}, median(t));")
        lines.append("fclose(out);")
        subprocess.run(["octave-cli", "--no-gui", "--norc", "--no-history", "--quiet", "--eval", "\n".join(lines)],
                       check=True, stdout=subprocess.DEVNULL)
        measured = {}
        for line in results.read_text().splitlines():
            n, iterations, seconds = line.split()
            measured[(int(n), int(iterations))] = float(seconds)
        return measured


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--octave-modules", type=Path,
                        default=Path(__file__).resolve().parents[1] / "build" / "cpu" / "mex")
    parser.add_argument("--octave-repetitions", type=int, default=200)
    known, rest = parser.parse_known_args()
    load_before = os.getloadavg()[0]
    octave = octave_calls(known.octave_modules.resolve(), known.octave_repetitions)
    with tempfile.TemporaryDirectory() as folder:
        report = Path(folder, "python.json")
        benchmark.initialize([sys.argv[0], *rest, f"--benchmark_out={report}", "--benchmark_out_format=json"])
        benchmark.run_benchmarks()
        runs = json.loads(report.read_text())["benchmarks"]
    load_after = os.getloadavg()[0]
    repeated = {}
    for run in runs:
        if run.get("run_type", "iteration") != "iteration":
            continue
        _, n, iterations, mode = run["run_name"].split("/")
        repeated.setdefault((int(n), int(iterations), int(mode)), []).append(run["real_time"] * 1e-6)
    python = {case: float(np.median(times)) for case, times in repeated.items()}

    print(f"\nplainflow (l1) per call, microseconds; flavour {gridflow.flavour()}, "
          f"{gridflow.threads()} threads; load average {load_before:.1f} before, {load_after:.1f} after")
    print("| n | iterations | Python, quiet | Python, printing | Python, quiet, grid-ordered inputs | Octave |")
    print("|---|---|---|---|---|---|")
    for n in SIZES:
        for iterations in ITERATIONS:
            cells = [python[(n, iterations, mode)] for mode in (QUIET, PRINTING, GRID_ORDERED)]
            cells.append(octave[(n, iterations)])
            print(f"| {n} | {iterations} | " + " | ".join(f"{seconds * 1e6:.1f}" for seconds in cells) + " |")
    for n in SIZES:
        full = python[(n, 1000, PRINTING)]
        print(f"n = {n}: a call with no iterations costs {python[(n, 0, QUIET)] / full:.2%} (quiet), "
              f"{python[(n, 0, PRINTING)] / full:.2%} (printing) and {python[(n, 0, GRID_ORDERED)] / full:.2%} "
              f"(grid-ordered) of a 1000-iteration call from Python; Octave's "
              f"{octave[(n, 0)] / octave[(n, 1000)]:.2%} of its own")


if __name__ == "__main__":
    main()
