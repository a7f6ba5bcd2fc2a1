// Time to accuracy: plainflow l1 at n = 256 on all cores, the iterations and seconds it takes to
// come within a relative 1e-3 of the exact distance, beside LEMON's network simplex solving the
// same problem exactly on the grid graph, in the same run. Two problems: two bumps, and a pair
// of photographs (examples/images, grey, averaged down to 256 x 256).
#include "densities.h"
#include "iterations.h"
#include "frame/norm_sums.h"

#include <benchmark/benchmark.h>
#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int n = 256;
constexpr double tolerance = 1e-3;
constexpr int checked_every = 1000;   // iterations between looks at the distance
constexpr int iteration_limit = 4000000;

// A binary grey map (P5) of n x n 8-bit values; the first grid index runs along its rows, so
// that the picture's x axis is the first index.
std::vector<float> read_grey_map(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, largest = 0;
    file >> magic >> width >> height >> largest;
    file.get();
    if (!file || magic != "P5" || width != n || height != n || largest != 255) {
        throw std::runtime_error(path + ": not a 256 x 256 8-bit grey map");
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(n) * n);
    file.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (!file) throw std::runtime_error(path + ": short");
    std::vector<float> values(pixels.size());
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            values[column + static_cast<std::size_t>(n) * (n - 1 - row)] = pixels[column + n * row];
        }
    }
    return values;
}

// Unit mass over the unit square (sum times h^2 is one), with a floor of a hundredth of the
// mean so that no point is empty.
std::vector<float> density(std::vector<float> values)
{
    const double floor = 0.01 * total(values) / values.size();
    for (float& v : values) v = static_cast<float>(v + floor);
    const double h = 1.0 / (n - 1);
    scale(values, 1.0 / (total(values) * h * h));
    return values;
}

struct problem {
    std::vector<float> rho0, rho1;
};

const problem& problem_of(int which)
{
    static std::map<int, problem> problems;
    auto found = problems.find(which);
    if (found != problems.end()) return found->second;
    problem p;
    if (which == 0) {
        p.rho0 = density(bump(n, 0.3, 0.3, 0.02));
        p.rho1 = density(bump(n, 0.7, 0.6, 0.02));
    } else {
        const std::string folder = GRIDFLOW_BENCH_IMAGES;
        p.rho0 = density(read_grey_map(folder + "/astronaut.pgm"));
        p.rho1 = density(read_grey_map(folder + "/camera.pgm"));
    }
    return problems.emplace(which, p).first->second;
}

const char* const problem_names[] = {"two bumps", "photographs"};

// h times the least sum of |f_e| over edge flows f on the grid graph that carry rho0 - rho1:
// the distance plainflow converges to with the l1 ground norm. The densities, as the solver
// receives them in float, are scaled to integer supplies for the network simplex.
double exact_distance(const problem& p)
{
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
    const double units = std::ldexp(1.0, 40) / total(p.rho0);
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
    const double h = 1.0 / (n - 1);
    return h * static_cast<double>(simplex.totalCost()) / units;
}

std::map<int, double> exact_values;

void network_simplex(benchmark::State& state)
{
    const problem& p = problem_of(static_cast<int>(state.range(0)));
    double exact = 0;
    for (auto _ : state) exact = exact_distance(p);
    exact_values[static_cast<int>(state.range(0))] = exact;
    state.counters["distance"] = exact;
}

struct outcome {
    int iterations = 0;
    double seconds = 0, relative_error = 0, network_simplex_seconds = 0;
};
std::map<int, outcome> outcomes;

// plainflow's steps as its exact test takes them: mu/tau = 1e-6 at the stability bound.
void gridflow_to_tolerance(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const problem& p = problem_of(which);
    const double exact = exact_values.count(which) ? exact_values[which] : exact_distance(p);
    const float h = 1.0f / (n - 1);
    const double ratio = 1e-6;
    const float mu = static_cast<float>(std::sqrt(0.9 * h * h / 8 * ratio));
    const float tau = static_cast<float>(0.9 * h * h / 8 / mu);
    outcome result;
    for (auto _ : state) {
        std::vector<float> Phi(n * n, 0.0f), m(2 * n * n, 0.0f), mbar(m.size(), 0.0f);
        const auto start = std::chrono::steady_clock::now();
        int iterations = 0;
        double error = 1;
        while (error >= tolerance && iterations < iteration_limit) {
            plainflow_iterations(1, checked_every, 256, Phi.data(), m.data(), mbar.data(),
                                 p.rho0.data(), p.rho1.data(), n, h, mu, tau);
            iterations += checked_every;
            error = std::fabs(frame::scalar_flux_distance(1, m.data(), n * n) - exact) / exact;
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        result.iterations = iterations;
        result.seconds = spent.count();
        result.relative_error = error;
    }
    outcomes[which] = result;
    state.counters["iterations"] = result.iterations;
    state.counters["relative_error"] = result.relative_error;
}

class reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_name.function_name == "network_simplex") {
                simplex_seconds_[std::stoi(run.run_name.args)] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double load[3] = {0, 0, 0};
        std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
        std::printf("\nplainflow l1, n = %d, all cores, to a relative error of %g (checked every %d "
                    "iterations); load average %.2f %.2f %.2f\n",
                    n, tolerance, checked_every, load[0], load[1], load[2]);
        std::printf("%-12s %10s %12s %12s %14s %16s\n", "problem", "iterations", "gridflow s",
                    "rel. error", "LEMON s", "gridflow/LEMON");
        for (const auto& entry : outcomes) {
            const outcome& o = entry.second;
            const double simplex = simplex_seconds_[entry.first];
            std::printf("%-12s %10d %12.2f %12.2e %14.2f %16.2f\n", problem_names[entry.first],
                        o.iterations, o.seconds, o.relative_error, simplex, o.seconds / simplex);
        }
    }

private:
    std::map<int, double> simplex_seconds_;
};

}  // namespace

int main(int argc, char** argv)
{
    for (int which : {0, 1}) {
        benchmark::RegisterBenchmark("network_simplex", network_simplex)
            ->Arg(which)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("gridflow_to_tolerance", gridflow_to_tolerance)
            ->Arg(which)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
