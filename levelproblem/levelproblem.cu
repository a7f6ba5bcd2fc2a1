// levelproblem
//
// What converged_distance iterates on for the solvers that double their iterations, in both
// front ends: the densities of one grid level (restricted by block sums and scaled to unit mass),
// the steps that suit them, and the facts it warns of before any work. Host arithmetic in double
// precision; the front ends keep only the loop of attempts and their printing.
#include "frame/arguments.h"
#include "frame/call.h"
#include "frame/exports.h"
#include "mex.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

enum solver_kind { plain_solver = 1, partial_solver = 2, species_solver = 3, symmetric_solver = 4,
                   hermitian_solver = 5 };

const char* const solver_names[] = {"", "plainflow", "fracflow", "mixflow", "symflow", "hermflow"};

// The steps by their place in STEPS: mu, sigma, tau, nu.
enum step_index { mu_step, sigma_step, tau_step, nu_step, step_count };

// The facts by their place in FACTS.
enum fact_index { scale_fact, stability_fact, mass_fact, first_total_fact, second_total_fact,
                  negative_fact, totals_differ_fact, mass_above_total_fact, fact_count };

[[noreturn]] void refuse(const char* text)
{
    char message[200];
    std::snprintf(message, sizeof message, "converged_distance: %s", text);
    frame::raise_error(message);
}

// A density as a solver takes it: n x n points of `planes` values, real and imaginary parts
// apart (imaginary empty for a real one).
struct density {
    std::size_t side = 0;
    std::size_t planes = 0;
    std::vector<double> real;
    std::vector<double> imaginary;

    double real_at(std::size_t i, std::size_t j, std::size_t plane) const
    {
        return real[i + side * (j + side * plane)];
    }
};

// The values per point of each solver's densities.
std::size_t planes_of(int solver)
{
    return solver == species_solver ? 3 : (solver >= symmetric_solver ? 9 : 1);
}

const char* shape_refusal(int solver)
{
    static const char* const refusals[] = {
        "",
        "RHO0 and RHO1 are real n x n densities of one grid",
        "RHO0 and RHO1 are real n x n densities of one grid",
        "RHO0 and RHO1 are real n x n x 3 densities of one grid",
        "RHO0 and RHO1 are real n x n x 3 x 3 densities of one grid",
        "RHO0 and RHO1 are n x n x 3 x 3 densities of one grid"};
    return refusals[solver];
}

// The density given, checked to be of the solver's shape (trailing singletons disregarded).
density read_density(int solver, const mxArray* array)
{
    const std::size_t planes = planes_of(solver);
    const std::size_t side = mxGetDimensions(array)[0];
    const mwSize expected[] = {static_cast<mwSize>(side), static_cast<mwSize>(side),
                               static_cast<mwSize>(planes == 1 ? 1 : 3), static_cast<mwSize>(planes == 9 ? 3 : 1)};
    if (side < 2 || !frame::has_dimensions(array, expected, 4, solver == hermitian_solver)) {
        refuse(shape_refusal(solver));
    }
    density rho;
    rho.side = side;
    rho.planes = planes;
    const std::size_t count = side * side * planes;
    rho.real.assign(mxGetPr(array), mxGetPr(array) + count);
    if (mxIsComplex(array)) rho.imaginary.assign(mxGetPi(array), mxGetPi(array) + count);
    return rho;
}

// The density of the grid of half the side: each coarse value the sum of its 2 x 2 fine cells,
// pairs along the first index first, per plane and per part.
density halved(const density& fine)
{
    density coarse;
    coarse.side = fine.side / 2;
    coarse.planes = fine.planes;
    const std::size_t s = coarse.side, f = fine.side;
    auto restrict_part = [&](const std::vector<double>& from, std::vector<double>& to) {
        to.resize(s * s * fine.planes);
        for (std::size_t p = 0; p < fine.planes; ++p) {
            for (std::size_t J = 0; J < s; ++J) {
                for (std::size_t I = 0; I < s; ++I) {
                    const double* cell = from.data() + 2 * I + f * (2 * J + f * p);
                    to[I + s * (J + s * p)] = (cell[0] + cell[1]) + (cell[f] + cell[f + 1]);
                }
            }
        }
    };
    restrict_part(fine.real, coarse.real);
    if (!fine.imaginary.empty()) restrict_part(fine.imaginary, coarse.imaginary);
    return coarse;
}

// The sum of all values one by one, column-major.
double sequential_sum(const density& rho)
{
    double total = 0;
    for (double value : rho.real) total += value;
    return total;
}

// The total trace: at each point the diagonal's sum, each column of points summed, then those sums.
double total_trace(const density& rho)
{
    double total = 0;
    for (std::size_t j = 0; j < rho.side; ++j) {
        double column = 0;
        for (std::size_t i = 0; i < rho.side; ++i) {
            column += (rho.real_at(i, j, 0) + rho.real_at(i, j, 4)) + rho.real_at(i, j, 8);
        }
        total += column;
    }
    return total;
}

// Negative entries: any value of the real densities, the diagonal's real parts of the matrix ones.
bool has_negative(const density& rho)
{
    if (rho.planes != 9) {
        return std::any_of(rho.real.begin(), rho.real.end(), [](double value) { return value < 0; });
    }
    for (std::size_t plane : {0, 4, 8}) {
        for (std::size_t j = 0; j < rho.side; ++j) {
            for (std::size_t i = 0; i < rho.side; ++i) {
                if (rho.real_at(i, j, plane) < 0) return true;
            }
        }
    }
    return false;
}

// The largest singular value of a complex 3 x 3 matrix (column-major parts): the square root of
// the largest eigenvalue of M^T M, M the real 6 x 6 form [Re -Im; Im Re] of the matrix, whose
// singular values are the matrix's, each twice. Cyclic Jacobi rotations on the symmetric 6 x 6.
double spectral_norm(const double* real, const double* imaginary)
{
    const int size = 6;
    double M[size][size];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double re = real[r + 3 * c], im = imaginary ? imaginary[r + 3 * c] : 0.0;
            M[r][c] = re;
            M[r][c + 3] = -im;
            M[r + 3][c] = im;
            M[r + 3][c + 3] = re;
        }
    }
    double A[size][size];
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            double dot = 0;
            for (int k = 0; k < size; ++k) dot += M[k][r] * M[k][c];
            A[r][c] = dot;
        }
    }
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < size; ++p) {
            for (int q = p + 1; q < size; ++q) off += A[p][q] * A[p][q];
        }
        if (off == 0) break;
        for (int p = 0; p < size; ++p) {
            for (int q = p + 1; q < size; ++q) {
                if (A[p][q] == 0) continue;
                const double theta = (A[q][q] - A[p][p]) / (2 * A[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < size; ++k) {
                    const double akp = A[k][p], akq = A[k][q];
                    A[k][p] = c * akp - s * akq;
                    A[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < size; ++k) {
                    const double apk = A[p][k], aqk = A[q][k];
                    A[p][k] = c * apk - s * aqk;
                    A[q][k] = s * apk + c * aqk;
                }
            }
        }
    }
    double largest = 0;
    for (int k = 0; k < size; ++k) largest = std::max(largest, A[k][k]);
    return std::sqrt(largest);
}

// sum over the members of L of (2 ||L_l||)^2, what the matrix solvers' stability bound adds per
// unit of sigma.
double commutator_bound(const mxArray* L, int solver)
{
    const mwSize* dims = mxGetDimensions(L);
    if (!mxIsDouble(L) || mxIsSparse(L) || mxGetNumberOfElements(L) == 0 || dims[0] != 3 ||
        dims[1] != 3) {
        char text[80];
        std::snprintf(text, sizeof text, "%s needs its 'L', a 3 x 3 x ell stack", solver_names[solver]);
        refuse(text);
    }
    const std::size_t members = mxGetNumberOfElements(L) / 9;
    const double* real = mxGetPr(L);
    const double* imaginary = mxGetPi(L);
    double bound = 0;
    for (std::size_t l = 0; l < members; ++l) {
        const double twice = 2 * spectral_norm(real + 9 * l, imaginary ? imaginary + 9 * l : nullptr);
        bound = bound + twice * twice;
    }
    return bound;
}

// Refuses given steps the solver does not take, or some of its steps without the others.
void require_steps(const bool given[], const bool taken[])
{
    bool any = false, all = true;
    for (int k = 0; k < step_count; ++k) {
        if (given[k] && !taken[k]) refuse("this solver takes no such step");
        any = any || given[k];
        all = all && (given[k] || !taken[k]);
    }
    if (any && !all) refuse("give all of the solver's steps, or none");
}

// A double array of the density's shape holding it divided by scale, part by part.
mxArray* scaled_copy(const density& rho, double scale)
{
    const mwSize dims[] = {static_cast<mwSize>(rho.side), static_cast<mwSize>(rho.side),
                           static_cast<mwSize>(rho.planes == 1 ? 1 : 3), static_cast<mwSize>(rho.planes == 9 ? 3 : 1)};
    const int rank = rho.planes == 1 ? 2 : (rho.planes == 3 ? 3 : 4);
    mxArray* array = mxCreateNumericArray(rank, dims, mxDOUBLE_CLASS,
                                          rho.imaginary.empty() ? mxREAL : mxCOMPLEX);
    double* real = mxGetPr(array);
    for (std::size_t k = 0; k < rho.real.size(); ++k) real[k] = rho.real[k] / scale;
    double* imaginary = mxGetPi(array);
    for (std::size_t k = 0; k < rho.imaginary.size(); ++k) imaginary[k] = rho.imaginary[k] / scale;
    return array;
}

mxArray* row_of(const double* values, int count)
{
    const mwSize dims[] = {1, static_cast<mwSize>(count)};
    mxArray* row = mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL);
    std::copy(values, values + count, mxGetPr(row));
    return row;
}

// The numbers of a real double vector of `count` elements, else refused with the text given.
const double* real_vector(const mxArray* array, std::size_t count, const char* refusal)
{
    if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array) ||
        mxGetNumberOfElements(array) != count) {
        frame::raise_error(refusal);
    }
    return mxGetPr(array);
}

}  // namespace

// [A, B, STEPS, FACTS] = levelproblem(SOLVER, RHO0, RHO1, SIDE, GIVEN, STEPS, MASS, L)
extern "C" MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != 8 || nlhs > 4) {
        frame::raise_error("levelproblem: give SOLVER, RHO0, RHO1, SIDE, GIVEN, STEPS, MASS and L");
    }
    const double solver_value = real_vector(prhs[0], 1, "levelproblem: SOLVER is 1 to 5")[0];
    if (!(solver_value >= 1 && solver_value <= 5 && solver_value == std::floor(solver_value))) {
        frame::raise_error("levelproblem: SOLVER is 1 to 5");
    }
    const int solver = static_cast<int>(solver_value);
    const double* given_values = real_vector(prhs[4], step_count, "levelproblem: GIVEN has 4 elements");
    const double* steps_given = real_vector(prhs[5], step_count, "levelproblem: STEPS has 4 elements");
    bool given[step_count];
    bool any_given = false;
    for (int k = 0; k < step_count; ++k) {
        given[k] = given_values[k] != 0;
        any_given = any_given || given[k];
    }
    static const bool taken[][step_count] = {{false, false, false, false},
                                             {true, false, true, false},
                                             {true, false, true, true},
                                             {true, true, true, false},
                                             {true, true, true, false},
                                             {true, true, true, false}};
    require_steps(given, taken[solver]);

    const density rho0 = read_density(solver, prhs[1]);
    const density rho1 = read_density(solver, prhs[2]);
    if (rho1.side != rho0.side) refuse(shape_refusal(solver));
    const double side_value = real_vector(prhs[3], 1, "levelproblem: SIDE is the level's side")[0];
    const double n = static_cast<double>(rho0.side);
    std::size_t factor = 1;
    while (side_value * static_cast<double>(factor) < n && rho0.side % (2 * factor) == 0) factor *= 2;
    if (!(side_value * static_cast<double>(factor) == n && side_value >= 2)) {
        frame::raise_error("levelproblem: SIDE is the grid's side divided by a power of 2, at least 2");
    }
    density a = rho0, b = rho1;
    for (std::size_t f = 1; f < factor; f *= 2) {
        a = halved(a);
        b = halved(b);
    }
    const double h = 1 / (static_cast<double>(a.side) - 1);

    double facts[fact_count];
    std::fill(facts, facts + fact_count, std::nan(""));
    facts[negative_fact] = has_negative(rho0) || has_negative(rho1);
    facts[totals_differ_fact] = 0;
    facts[mass_above_total_fact] = 0;
    double steps[step_count];
    for (int k = 0; k < step_count; ++k) steps[k] = taken[solver][k] ? steps_given[k] : std::nan("");
    double& mu = steps[mu_step];
    double& sigma = steps[sigma_step];
    double& tau = steps[tau_step];
    double& nu = steps[nu_step];
    double scale = 1;
    if (solver == partial_solver) {
        // Partial densities need no equal totals, only room for the mass; scaled to a largest
        // value of 1.
        const double mass = real_vector(prhs[6], 1, "converged_distance: fracflow needs its 'mass'")[0];
        facts[mass_above_total_fact] = mass > frame::smaller(sequential_sum(a), sequential_sum(b));
        double largest = std::nan("");
        for (const density* rho : {&a, &b}) {
            for (double value : rho->real) largest = frame::larger(largest, value);
        }
        scale = any_given || !(largest > 0) ? 1.0 : largest;
        if (!any_given) {
            mu = std::sqrt(0.9 * (h * h) / 8 * 1e-2);
            nu = 1;
            tau = 0.9 / (8 * mu / (h * h) + 2 * nu);
        }
        facts[stability_fact] = tau * (8 * mu / (h * h) + 2 * nu);
        facts[mass_fact] = mass / scale;
    } else {
        const bool matrices = solver >= symmetric_solver;
        const double first = matrices ? total_trace(a) : sequential_sum(a);
        const double second = matrices ? total_trace(b) : sequential_sum(b);
        facts[first_total_fact] = first;
        facts[second_total_fact] = second;
        facts[totals_differ_fact] =
            std::fabs(first - second) > 1e-6 * frame::larger(std::fabs(first), std::fabs(second));
        scale = any_given || !(first > 0) ? 1.0 : first;
        if (solver == plain_solver) {
            if (!any_given) {
                mu = std::sqrt(0.9 * (h * h) / 8 * 1e-6);
                tau = 0.9 * (h * h) / 8 / mu;
            }
            facts[stability_fact] = mu * tau * 8 / (h * h);
        } else if (solver == species_solver) {
            if (!any_given) {
                mu = std::sqrt(0.9 * (h * h) / 8 * 1e-5);
                sigma = 10 * mu;
                tau = 0.9 / (8 * mu / (h * h) + 4 * sigma);
            }
            facts[stability_fact] = tau * (8 * mu / (h * h) + 4 * sigma);
        } else {
            const double bound = commutator_bound(prhs[7], solver);
            if (!any_given) {
                mu = std::sqrt(0.9 * (h * h) / 8 * 1e-3);
                sigma = mu;
                tau = 0.9 / (8 * mu / (h * h) + sigma * bound);
            }
            facts[stability_fact] = tau * (8 * mu / (h * h) + sigma * bound);
        }
    }
    facts[scale_fact] = scale;

    plhs[0] = scaled_copy(a, scale);
    if (nlhs > 1) plhs[1] = scaled_copy(b, scale);
    if (nlhs > 2) plhs[2] = row_of(steps, step_count);
    if (nlhs > 3) plhs[3] = row_of(facts, fact_count);
}
