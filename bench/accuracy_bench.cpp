// A distance to a relative 1e-3 the way a user gets it: converged_distance(rho0, rho1, 1e-3,
// 'norm', 1) on densities of unit mass, which is convergedflow (plainflow's distance to a
// certified tolerance) on all cores, against LEMON's network simplex solving the same problem
// exactly on the grid graph, in the same run. Three problems: two bumps, two photographs
// (examples/images, grey, resampled to n x n with a floor of a hundredth of their mean) and two
// fields of independent noise, at n = 64 to 1024, and the first two at 2048 and 4096 too.
// LEMON runs up to n = GRIDFLOW_EXACT_UP_TO (256 by default: at 512 it takes minutes); above
// that the exact values below, which it computed, stand in. The table at the end: per problem
// and n the seconds and iterations of the solve (all levels, and the finest), its bounds, the
// error of dist against the exact value, LEMON's seconds, and the load average. Beside the
// default preconditioned potential step, the same solve with plainflow's own step (stepType 1)
// up to n = 1024, for its iterations against the preconditioned one's.
#include "densities.h"

#include <mex_host/host.h>

#include <benchmark/benchmark.h>
#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

constexpr double tolerance = 1e-3;
constexpr int picture_side = 256;

const char* const problem_names[] = {"two bumps", "photographs", "noise"};

// Exact distances LEMON computed with this benchmark (GRIDFLOW_EXACT_UP_TO=512: 194 to 241 s
// each), by problem and n, to the six digits its counter shows.
const std::map<std::pair<int, int>, double> stored_exact = {
    {{0, 512}, 0.698695}, {{1, 512}, 0.132311}, {{2, 512}, 0.00188512}};

// A binary grey map (P5) of 256 x 256 8-bit values; the first grid index runs along its rows,
// so that the picture's x axis is the first index.
std::vector<double> read_grey_map(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, largest = 0;
    file >> magic >> width >> height >> largest;
    file.get();
    if (!file || magic != "P5" || width != picture_side || height != picture_side || largest != 255) {
        throw std::runtime_error(path + ": not a 256 x 256 8-bit grey map");
    }
    const int n = picture_side;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(n) * n);
    file.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (!file) throw std::runtime_error(path + ": short");
    std::vector<double> values(pixels.size());
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            values[column + static_cast<std::size_t>(n) * (n - 1 - row)] = pixels[column + n * row];
        }
    }
    return values;
}

// The picture on the n x n grid by the mean over each cell (n a power of two): blocks of
// pixels averaged below 256, pixels repeated above.
std::vector<double> resampled(const std::vector<double>& picture, int n)
{
    std::vector<double> values(static_cast<std::size_t>(n) * n, 0.0);
    const int s = picture_side;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            double& value = values[i + static_cast<std::size_t>(n) * j];
            if (n >= s) {
                value = picture[i / (n / s) + static_cast<std::size_t>(s) * (j / (n / s))];
                continue;
            }
            const int b = s / n;
            for (int dj = 0; dj < b; ++dj) {
                for (int di = 0; di < b; ++di) value += picture[i * b + di + static_cast<std::size_t>(s) * (j * b + dj)];
            }
            value /= b * b;
        }
    }
    return values;
}

std::vector<double> unit_mass(std::vector<double> values, double floor_fraction)
{
    double sum = 0;
    for (double v : values) sum += v;
    const double floor = floor_fraction * sum / values.size();
    sum = 0;
    for (double& v : values) sum += (v += floor);
    for (double& v : values) v /= sum;
    return values;
}

struct problem {
    int n;
    std::vector<double> rho0, rho1;
};

problem problem_of(int which, int n)
{
    problem p{n, {}, {}};
    if (which == 0) {
        std::vector<float> a = bump(n, 0.3, 0.3, 0.02), b = bump(n, 0.7, 0.6, 0.02);
        p.rho0 = unit_mass(std::vector<double>(a.begin(), a.end()), 0.0);
        p.rho1 = unit_mass(std::vector<double>(b.begin(), b.end()), 0.0);
    } else if (which == 1) {
        const std::string folder = GRIDFLOW_BENCH_IMAGES;
        p.rho0 = unit_mass(resampled(read_grey_map(folder + "/astronaut.pgm"), n), 0.01);
        p.rho1 = unit_mass(resampled(read_grey_map(folder + "/camera.pgm"), n), 0.01);
    } else {
        std::mt19937 generator(1);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::vector<double> a(static_cast<std::size_t>(n) * n), b(a.size());
        for (double& v : a) v = uniform(generator);
        for (double& v : b) v = uniform(generator);
        p.rho0 = unit_mass(a, 0.0);
        p.rho1 = unit_mass(b, 0.0);
    }
    return p;
}

// h times the least sum of |f_e| over edge flows f on the grid graph that carry rho0 - rho1:
// the distance with the l1 ground norm. The densities are scaled to integer supplies.
double exact_distance(const problem& p)
{
    const int n = p.n;
    lemon::SmartDigraph graph;
    const int N = n * n;
    graph.reserveNode(N);
    graph.reserveArc(4 * n * (n - 1));
    for (int k = 0; k < N; ++k) graph.addNode();
    auto node = [&](int i, int j) { return graph.nodeFromId(i + n * j); };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            if (i + 1 < n) {
                graph.addArc(node(i, j), node(i + 1, j));
                graph.addArc(node(i + 1, j), node(i, j));
            }
            if (j + 1 < n) {
                graph.addArc(node(i, j), node(i, j + 1));
                graph.addArc(node(i, j + 1), node(i, j));
            }
        }
    }
    const double units = std::ldexp(1.0, 40);
    lemon::SmartDigraph::NodeMap<long long> supply(graph);
    long long balance = 0;
    int largest = 0;
    for (int k = 0; k < N; ++k) {
        const long long s = std::llround(p.rho0[k] * units) - std::llround(p.rho1[k] * units);
        supply[graph.nodeFromId(k)] = s;
        balance += s;
        if (std::llabs(s) > std::llabs(supply[graph.nodeFromId(largest)])) largest = k;
    }
    supply[graph.nodeFromId(largest)] -= balance;
    lemon::NetworkSimplex<lemon::SmartDigraph, long long, long long> simplex(graph);
    simplex.supplyMap(supply);
    if (simplex.run() != simplex.OPTIMAL) throw std::runtime_error("network simplex: not optimal");
    return static_cast<double>(simplex.totalCost()) / units / (n - 1);
}

struct exact_run {
    double value = 0, seconds = 0;
};
std::map<std::pair<int, int>, exact_run> exact_runs;

void network_simplex(benchmark::State& state)
{
    const std::pair<int, int> key(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const problem p = problem_of(key.first, key.second);
    exact_run run;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        run.value = exact_distance(p);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    exact_runs[key] = run;
    state.counters["distance"] = run.value;
}

struct outcome {
    double seconds = 0, dist = 0, lower = 0, upper = 0;
    int iterations = 0, finest = 0;
    bool certified = false;
};
// By problem, n and the potential step.
std::map<std::tuple<int, int, int>, outcome> outcomes;

mex_host::array grid_array(const problem& p, const std::vector<double>& values)
{
    const std::vector<mwSize> dims = {static_cast<mwSize>(p.n), static_cast<mwSize>(p.n)};
    return mex_host::make_double(dims, values);
}

void gridflow_to_tolerance(benchmark::State& state)
{
    const std::pair<int, int> key(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int step = static_cast<int>(state.range(2));
    const problem p = problem_of(key.first, key.second);
    const mex_host::array rho0 = grid_array(p, p.rho0), rho1 = grid_array(p, p.rho1);
    const mex_host::array tol = mex_host::make_scalar(tolerance), norm = mex_host::make_scalar(1.0);
    const mex_host::array step_type = mex_host::make_scalar(step);
    // converged_distance's default cap.
    const mex_host::array cap = mex_host::make_scalar(16777216.0);
    outcome result;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const mex_host::call_result call = mex_host::call(
            &mexFunction, 5, {rho0.get(), rho1.get(), tol.get(), norm.get(), cap.get(), step_type.get()},
            "convergedflow");
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (call.error) {
            state.SkipWithError(call.error->message.c_str());
            return;
        }
        result.dist = mex_host::real_values(call.outputs[0].get())[0];
        const std::vector<double> bounds = mex_host::real_values(call.outputs[1].get());
        result.lower = bounds[0];
        result.upper = bounds[1];
        const std::vector<double> levels = mex_host::real_values(call.outputs[2].get());
        result.iterations = 0;
        for (double level : levels) result.iterations += static_cast<int>(level);
        result.finest = levels.empty() ? 0 : static_cast<int>(levels.back());
        result.certified = mex_host::real_values(call.outputs[4].get())[0] == 1.0;
    }
    outcomes[std::make_tuple(key.first, key.second, step)] = result;
    state.counters["iterations"] = result.iterations;
    state.counters["dist"] = result.dist;
}

class reporter : public benchmark::ConsoleReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double load[3] = {0, 0, 0};
        std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
        std::printf("\nconverged_distance(rho0, rho1, %g, 'norm', 1), unit mass, all cores; load average "
                    "%.2f %.2f %.2f\n",
                    tolerance, load[0], load[1], load[2]);
        std::printf("%-12s %5s %5s %10s %11s %7s %10s %10s %10s %10s %10s\n", "problem", "n", "step", "seconds",
                    "iterations", "finest", "lower", "upper", "error", "LEMON s", "certified");
        for (const auto& entry : exact_runs) {
            std::printf("exact %-12s %5d %.12g (%.1f s)\n", problem_names[entry.first.first], entry.first.second,
                        entry.second.value, entry.second.seconds);
        }
        for (const auto& entry : outcomes) {
            const outcome& o = entry.second;
            const std::pair<int, int> problem_key(std::get<0>(entry.first), std::get<1>(entry.first));
            const auto ran = exact_runs.find(problem_key);
            const auto stored = stored_exact.find(problem_key);
            const bool known = ran != exact_runs.end() || stored != stored_exact.end();
            const double exact = ran != exact_runs.end() ? ran->second.value : known ? stored->second : 0.0;
            char error[32] = "-", simplex[32] = "-";
            if (known) std::snprintf(error, sizeof error, "%+.2e", (o.dist - exact) / exact);
            if (ran != exact_runs.end()) std::snprintf(simplex, sizeof simplex, "%.2f", ran->second.seconds);
            std::printf("%-12s %5d %5s %10.3f %11d %7d %10.6f %10.6f %10s %10s %10s\n",
                        problem_names[problem_key.first], problem_key.second,
                        std::get<2>(entry.first) == 1 ? "plain" : "prec", o.seconds, o.iterations, o.finest, o.lower, o.upper, error, simplex,
                        o.certified ? "yes" : "no");
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const char* const setting = std::getenv("GRIDFLOW_EXACT_UP_TO");
    const int exact_up_to = setting != nullptr ? std::atoi(setting) : 256;
    for (int which : {0, 1, 2}) {
        for (int n : {64, 128, 256, 512, 1024, 2048, 4096}) {
            if (which == 2 && n > 1024) continue;
            if (n <= exact_up_to) {
                benchmark::RegisterBenchmark("network_simplex", network_simplex)
                    ->Args({which, n})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
            }
            for (int step : {2, 1}) {
                if (step == 1 && n > 1024) continue;
                benchmark::RegisterBenchmark("gridflow_to_tolerance", gridflow_to_tolerance)
                    ->Args({which, n, step})->ArgNames({"problem", "n", "step"})->Iterations(1)->UseRealTime()
                    ->Unit(benchmark::kSecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
