// Runs one module's driver (chosen when this is built) on fixed inputs through the in-process
// host and writes the bits of every output value in hexadecimal, a line each, and the console's
// lines but the timing report to the file named by the first argument: builds for different
// platforms must write the same file. Built with GRIDFLOW_OUTPUTS_OF_LOADED_MODULE (on Windows),
// it runs the module file named by the second argument instead, loaded as MATLAB loads it, over
// the host as MATLAB's libraries.
#include "matrix_driver_arguments.h"

#include <mex_host/host.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(GRIDFLOW_OUTPUTS_OF_LOADED_MODULE)
#include <windows.h>
#else
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
#endif

namespace {

mex_host::mex_function module_function = nullptr;

// Two smooth bumps per page, of unequal height, and positive everywhere.
std::vector<double> bumps(int n, int pages, double shift)
{
    std::vector<double> values;
    for (int page = 0; page < pages; ++page) {
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) {
                const double x = r / (n - 1.0) - 0.3 - shift - 0.1 * page, y = c / (n - 1.0) - 0.6 + shift;
                values.push_back(0.05 + std::exp(-(x * x + y * y) / 0.02));
            }
        }
    }
    return values;
}

struct inputs {
    std::vector<mex_host::array> values;
    void add(mex_host::array a) { values.push_back(std::move(a)); }
    void add_scalars(std::vector<double> scalars)
    {
        for (double v : scalars) add(mex_host::make_scalar(v));
    }
    std::vector<const mxArray*> list() const
    {
        std::vector<const mxArray*> all;
        for (const mex_host::array& a : values) all.push_back(a.get());
        return all;
    }
};

bool write_call(std::FILE* out, int nlhs, const std::vector<const mxArray*>& arguments)
{
    const mex_host::call_result result = mex_host::call(module_function, nlhs, arguments, "module");
    if (result.error) {
        std::fprintf(stderr, "the call failed: %s\n", result.error->message.c_str());
        return false;
    }
    for (const mex_host::array& output : result.outputs) {
        if (output == nullptr) continue;
        std::fprintf(out, "output\n");
        for (double v : mex_host::real_values(output.get())) {
            unsigned long long bits;
            std::memcpy(&bits, &v, sizeof bits);
            std::fprintf(out, "%016llx\n", bits);
        }
    }
    for (const std::string& line : result.lines()) {
        const bool timing = line.rfind("Total runtime", 0) == 0 || line.find("per iteration") != std::string::npos;
        if (!timing) std::fprintf(out, "%s\n", line.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
#if defined(GRIDFLOW_OUTPUTS_OF_LOADED_MODULE)
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output file> <module file>\n", argv[0]);
        return 2;
    }
    const HMODULE module = LoadLibraryA(argv[2]);
    if (module == nullptr) {
        std::fprintf(stderr, "%s does not load (error %lu)\n", argv[2], GetLastError());
        return 1;
    }
    module_function = reinterpret_cast<mex_host::mex_function>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "mexFunction")));
    if (module_function == nullptr) {
        std::fprintf(stderr, "%s has no mexFunction\n", argv[2]);
        return 1;
    }
#else
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    module_function = &mexFunction;
#endif
    std::FILE* out = std::fopen(argv[1], "wb");  // the same bytes on every platform
    if (out == nullptr) return 1;
    bool written = true;
#if defined(GRIDFLOW_OUTPUTS_OF_plainflow)
    for (double normType : {1.0, 2.0}) {
        inputs in;
        in.add(mex_host::make_double({16, 16}, bumps(16, 1, 0.0)));
        in.add(mex_host::make_double({16, 16}, bumps(16, 1, 0.2)));
        in.add_scalars({1e-3, 0.1, 300, normType});
        written = written && write_call(out, 3, in.list());
    }
#elif defined(GRIDFLOW_OUTPUTS_OF_fracflow)
    for (double warmStart : {0.0, 1.0}) {
        inputs in;
        in.add(mex_host::make_double({32, 32}, bumps(32, 1, 0.0)));
        in.add(mex_host::make_double({32, 32}, bumps(32, 1, 0.2)));
        in.add_scalars({20.0, 1e-3, 1, 0.05, 60});
        in.add(mex_host::make_logical_scalar(warmStart != 0.0));
        in.add_scalars({1});
        written = written && write_call(out, 5, in.list());
    }
#elif defined(GRIDFLOW_OUTPUTS_OF_mixflow)
    for (double normType : {1.0, 2.0}) {
        inputs in;
        in.add(mex_host::make_double({16, 16, 3}, bumps(16, 3, 0.0)));
        in.add(mex_host::make_double({16, 16, 3}, bumps(16, 3, 0.2)));
        in.add_scalars({2.0, 0.5, 0.5, 0.3, 1e-3, 1e-3, 0.5, 200, normType, 3 - normType});
        written = written && write_call(out, 4, in.list());
    }
#elif defined(GRIDFLOW_OUTPUTS_OF_symflow) || defined(GRIDFLOW_OUTPUTS_OF_hermflow)
#if defined(GRIDFLOW_OUTPUTS_OF_hermflow)
    const bool complex = true;
#else
    const bool complex = false;
#endif
    for (double normType : {1.0, 2.0}) {
        const matrix_arguments in(8, 3, 100, complex, normType, normType);
        written = written && write_call(out, 4, in.list());
    }
#elif defined(GRIDFLOW_OUTPUTS_OF_symbolprobe)
    written = write_call(out, 0, {});
#elif defined(GRIDFLOW_OUTPUTS_OF_residuals)
    // Each helper on fields that balance nothing exactly; the matrix one on complex densities.
    for (double normType : {1.0, 2.0}) {
        inputs in;
        in.add_scalars({1});
        in.add(mex_host::make_double({16, 16}, bumps(16, 1, 0.0)));
        in.add(mex_host::make_double({16, 16}, bumps(16, 1, 0.2)));
        in.add(mex_host::make_double({16, 16, 2}, bumps(16, 2, 0.1)));
        in.add(mex_host::make_double({16, 16}, bumps(16, 1, 0.3)));
        in.add_scalars({normType});
        written = written && write_call(out, 2, in.list());
    }
    inputs species;
    species.add_scalars({2});
    species.add(mex_host::make_double({16, 16, 3}, bumps(16, 3, 0.0)));
    species.add(mex_host::make_double({16, 16, 3}, bumps(16, 3, 0.2)));
    species.add_scalars({2.0, 0.5, 0.3});
    species.add(mex_host::make_double({16, 16, 3, 2}, bumps(16, 6, 0.1)));
    species.add(mex_host::make_double({16, 16, 3}, bumps(16, 3, 0.3)));
    written = written && write_call(out, 1, species.list());
    const matrix_arguments matrices(8, 3, 0, true, 1, 1);
    inputs fields;
    fields.add(mex_host::make_double({8, 8, 3, 3, 2}, bumps(8, 18, 0.1)));
    fields.add(mex_host::make_double({8, 8, 3, 3, 3}, bumps(8, 27, 0.3)));
    const mex_host::array helper = mex_host::make_scalar(3);
    std::vector<const mxArray*> matrix_inputs = {helper.get()};
    for (int k = 0; k < 3; ++k) matrix_inputs.push_back(matrices.values[k].get());
    for (const mxArray* field : fields.list()) matrix_inputs.push_back(field);
    written = written && write_call(out, 1, matrix_inputs);
#elif defined(GRIDFLOW_OUTPUTS_OF_levelproblem)
    // Every solver's problem on its own grid and on a quarter of it; the matrix ones with a
    // complex stack, whose norms the steps depend on.
    const matrix_arguments matrices(16, 2, 0, true, 1, 1);
    const std::vector<std::vector<mwSize>> shapes = {{16, 16}, {16, 16}, {16, 16, 3}, {16, 16, 3, 3},
                                                     {16, 16, 3, 3}};
    const int pages[] = {1, 1, 3, 9, 9};
    for (int solver = 1; solver <= 5; ++solver) {
        for (double side : {16.0, 4.0}) {
            inputs in;
            in.add_scalars({static_cast<double>(solver)});
            const std::vector<mwSize>& dims = shapes[solver - 1];
            if (solver == 5) {
                in.add(mex_host::make_complex(dims, bumps(16, 9, 0.0), bumps(16, 9, 0.4)));
                in.add(mex_host::make_complex(dims, bumps(16, 9, 0.2), bumps(16, 9, 0.1)));
            } else {
                in.add(mex_host::make_double(dims, bumps(16, pages[solver - 1], 0.0)));
                in.add(mex_host::make_double(dims, bumps(16, pages[solver - 1], 0.2)));
            }
            in.add_scalars({side});
            in.add(mex_host::make_double({1, 4}, {0, 0, 0, 0}));
            in.add(mex_host::make_double({1, 4}, {0, 0, 0, 0}));
            in.add_scalars({3});
            std::vector<const mxArray*> arguments = in.list();
            arguments.push_back(matrices.values[2].get());
            written = written && write_call(out, 4, arguments);
        }
    }
#endif
#if defined(GRIDFLOW_OUTPUTS_OF_LOADED_MODULE)
    // As MATLAB clears a module: its exit functions, then the library freed, while its
    // threads still run (at the process's exit they would be gone before its destructors).
    mex_host::unload();
    FreeLibrary(module);
#endif
    return std::fclose(out) == 0 && written ? 0 : 1;
}
