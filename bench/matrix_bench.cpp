// symflow's or hermflow's iteration in the CPU flavour against the same arithmetic as plain
// loops, with ell = 3 members; the solver is chosen when the benchmark is built.
#include "matrix_problem.h"
#include "ratio_bench.h"

int main(int argc, char** argv)
{
    return ratio_bench::run<matrix_problem<GRIDFLOW_COMPLEX_SOLVER>>(argc, argv);
}
