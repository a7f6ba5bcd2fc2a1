// The pool's controls that a benchmark needs in the copy of the runtime each library of
// iterations holds, exported as <BENCH_SOLVER>_adapt_workers: whether that copy's launches adapt
// their participants to the machine, or take as many as the worker count and their work allow;
// <BENCH_SOLVER>_participant_limit: the most participants its launches take now; and
// <BENCH_SOLVER>_stop_workers, which joins that copy's workers, as a module does before it is
// unloaded: on Windows a library's threads cannot end while the process unloads it.
#include "frame/exports.h"

#include <cpu_runtime/control.h>
#include <cpu_runtime/testing.h>

#define BENCH_JOINED(prefix, name) prefix##name
#define BENCH_EXPORTED(prefix, name) BENCH_JOINED(prefix, name)

extern "C" MEX_EXPORT void BENCH_EXPORTED(BENCH_SOLVER, _adapt_workers)(bool on)
{
    cpu_runtime::testing::adapt_participants(on);
}

extern "C" MEX_EXPORT unsigned int BENCH_EXPORTED(BENCH_SOLVER, _participant_limit)()
{
    return cpu_runtime::testing::participant_limit();
}

extern "C" MEX_EXPORT void BENCH_EXPORTED(BENCH_SOLVER, _stop_workers)()
{
    cpu_runtime::stop_workers();
}
