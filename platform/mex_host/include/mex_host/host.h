// An in-process MEX host, the one the Python package and the C++ tests run the drivers through:
// builds argument arrays, calls a module's mexFunction the way MATLAB does, and hands back the
// outputs, the console text and the error that ended it. A host serves one call at a time: its
// callers take turns (request_interrupt alone may come from anywhere, a signal handler too).
#ifndef MEX_HOST_HOST_H
#define MEX_HOST_HOST_H

#include "mex.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mex_host {

using mex_function = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

struct array_deleter {
    void operator()(mxArray* array) const { mxDestroyArray(array); }
};
using array = std::unique_ptr<mxArray, array_deleter>;

// A real double array; values in linear (column-major) order, zeros when left out.
array make_double(std::vector<mwSize> dims, std::vector<double> values = {});
// A real double array over the caller's values, neither copied nor freed: they must outlive it
// and stay as they are, as MATLAB's inputs, which are the caller's memory, read-only to modules.
array make_double_view(std::vector<mwSize> dims, const double* values);
array make_scalar(double value);
array make_complex(std::vector<mwSize> dims, std::vector<double> real, std::vector<double> imag);
// A zero-filled array of any class other than double, for instance single, int32, char.
array make_of_class(mxClassID class_id, std::vector<mwSize> dims);
array make_logical_scalar(bool value);
array make_sparse(std::vector<mwSize> dims);

std::vector<double> real_values(const mxArray* array);
std::vector<mwSize> dimensions(const mxArray* array);

// An array's dimensions and double values, moved out of it; the array is destroyed.
struct taken_values {
    std::vector<mwSize> dims;
    std::vector<double> real;
    std::vector<double> imag;  // empty unless the array is complex
    bool complex = false;
};
taken_values take_values(array taken);

// The arrays that exist now: those of calls not yet released and those the caller holds.
std::size_t live_arrays();

struct raised_error {
    std::string identifier;
    std::string message;
    // Set when the call ended through mexPrintAssertion.
    bool assertion = false;
    std::string condition;
    std::string file;
    int line = 0;
};

struct call_result {
    std::vector<array> outputs;  // the nlhs output slots (one when nlhs is 0), null if unset
    std::string console;
    std::vector<std::string> prints;  // the text of each mexPrintf call, in order
    std::optional<raised_error> error;
    // Whether std::cout had its buffer of before the call back when the call ended.
    bool console_restored = false;
    // How often the module asked whether the user had interrupted it.
    unsigned long interrupt_polls = 0;

    std::vector<std::string> lines() const;
};

call_result call(mex_function function, int nlhs, const std::vector<const mxArray*>& inputs,
                 const char* name = "module");

// What MATLAB does when a module is cleared: runs the functions it gave mexAtExit.
void unload();

// Gives the text of every mexPrintf also to sink (an empty function: to nobody), as Octave
// writes it to its console.
void set_print_sink(std::function<void(const std::string& text)> sink);

// Where a module's progress line goes (gridflow's own extension of the host; an empty function:
// nowhere), and from how many milliseconds into a call it is drawn.
void set_progress_sink(std::function<void(const std::string& text)> sink, long long delay_ms);
// The sink and delay of the call in progress; progress_sink() is empty where there is none.
const std::function<void(const std::string& text)>& progress_sink();
long long progress_delay_ms();

// The interrupt that MATLAB notes when the user presses Ctrl-C, which modules read with
// utIsInterruptPending and clear with utSetInterruptPending: pending from now on, or from the
// poll-th time the next call asks on (1 for its first; the setting ends with that call).
void request_interrupt();
void interrupt_at_poll(unsigned long poll);
bool interrupt_pending();
void clear_interrupt();

}  // namespace mex_host

#endif
