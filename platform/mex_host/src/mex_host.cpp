/*
 * Plays MATLAB's part for a MEX module in the same process: it makes and tracks arrays, runs the
 * module's function and implements the C calls that function makes. Both sides meet in the one
 * host_state that state() hands out: call() clears its record of the last call, the extern "C"
 * functions fill it while the module runs, and call() moves it into the result. new_array
 * registers each array and mxDestroyArray removes it, which lets call() find and free what a
 * module created but did not return. The error functions throw raised, which unwinds the module's
 * frames up to call().
 */
#include "mex_host/host.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>

#if !defined(_WIN32)
#include <pthread.h>
#endif

// A double array has its values in real, or at viewed when that is set, and real is then empty;
// other classes have only bytes. Code that reads double values has to look at viewed first.
struct mxArray_tag {
    mxClassID class_id = mxDOUBLE_CLASS;
    // Normalized when the array is made, so there are at least two entries and mxGetM can read
    // dims[0] unchecked.
    std::vector<mwSize> dims;
    bool complex = false;
    bool sparse = false;
    std::vector<double> real;
    std::vector<double> imag;
    const double* viewed = nullptr;  // the caller's values, in place of real
    std::vector<unsigned char> bytes;  // the data of classes other than double
};

namespace mex_host {
namespace {

// Thrown by the error calls so that the host regains control, as MATLAB does.
struct raised {
    // The struct does not derive from std::exception, so a module's own handler for that type lets
    // it pass, and call() needs a separate handler for it.
    raised_error error;
};

struct host_state {
    // Does not own the arrays: erasing an entry frees nothing, which is why mxDestroyArray does
    // both.
    std::set<mxArray*> arrays;
    std::string console;
    std::vector<std::string> prints;
    std::function<void(const std::string&)> print_sink;
    std::function<void(const std::string&)> progress_sink;
    long long progress_delay_ms = 0;
    std::string function_name = "module";
    std::vector<void (*)()> exit_functions;
    // The interrupt state that utIsInterruptPending reads: set by request_interrupt, or from
    // poll interrupt_poll of the current call on (0: never).
    std::atomic<bool> interrupt_pending{false};
    unsigned long interrupt_poll = 0;
    unsigned long polls = 0;
    // Set while a module's mexFunction runs.
    std::atomic<bool> calling{false};
};

// Declared ahead because the fork handler uses state(), while state() itself registers that
// handler.
host_state& state();

#if !defined(_WIN32)
// A child forked while another thread was inside a call has only the forking thread: that
// call's state, perhaps changed halfway, is dropped (left, not destroyed) and the child's calls
// start afresh. The functions the modules gave mexAtExit stay theirs.
void forget_the_call_in_progress()
{
    host_state& host = state();
    if (!host.calling.load()) return;
    // Copied out first, as the construction in place on the next line overwrites the list without
    // destroying it.
    std::vector<void (*)()> exit_functions(host.exit_functions);
    new (&host) host_state;
    host.exit_functions.swap(exit_functions);
}
#endif

host_state& state()
{
    static host_state instance;
#if !defined(_WIN32)
    // As the initializer of a static, the registration happens once, however often state() is
    // called. The handler is the third argument, the one that runs in the child after a fork.
    static const bool forgets_in_forked_children =
        pthread_atfork(nullptr, nullptr, &forget_the_call_in_progress) == 0;
    (void)forgets_in_forked_children;
#endif
    return instance;
}

// How MATLAB ends a call that a C++ exception leaves: as an error, with nothing returned.
raised_error error_of_exception(const std::exception* thrown)
{
    raised_error error;
    // A null thrown stands for an exception of unknown type; the cast of a null pointer gives
    // null, so that case reaches the else branch. The bad_alloc that new_array throws for an
    // impossible shape is reported here as out of memory.
    if (dynamic_cast<const std::bad_alloc*>(thrown) != nullptr) {
        error.identifier = "MATLAB:nomem";
        error.message = "Out of memory.";
    } else {
        error.identifier = "MATLAB:unexpectedCPPexception";
        error.message = thrown != nullptr
                            ? std::string("Unexpected Standard exception from MEX file.\nWhat() is:") +
                                  thrown->what()
                            : std::string("Unexpected unknown exception from MEX file.");
    }
    return error;
}

// MATLAB's shape rules: at least two dimensions (none: 0 x 0), no trailing singleton beyond
// the second.
std::vector<mwSize> normalized(std::vector<mwSize> dims)
{
    // For example {5} becomes 5 x 1, {3, 4, 1, 1} becomes 3 x 4, and {1, 1, 1} stops at 1 x 1.
    if (dims.empty()) dims = {0, 0};
    if (dims.size() == 1) dims.push_back(1);
    while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
    return dims;
}

std::size_t element_count(const std::vector<mwSize>& dims)
{
    std::size_t count = 1;
    for (mwSize d : dims) count *= d;
    return count;
}

std::size_t element_size(mxClassID class_id)
{
    switch (class_id) {
    case mxLOGICAL_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS: return 1;
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS: return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    // A class without a size here, such as a cell, gets its shape but no bytes. Doubles would land
    // here too, but new_array stores them in real and does not ask.
    default: return 0;
    }
}

mxArray* new_array(mxClassID class_id, std::vector<mwSize> dims)
{
    dims = normalized(std::move(dims));
    // More elements than memory can hold, their count wrapped around or not, is out of memory.
    std::size_t count = 1;
    for (mwSize d : dims) {
        // Dividing keeps the test itself from overflowing. With a 64-bit size_t, {2^32, 2^32}
        // reaches the second dimension with count 2^32 against a limit of 2^29 - 1 and throws,
        // where the product would have wrapped to 0. A zero dimension skips the division and makes
        // count 0.
        if (d != 0 && count > SIZE_MAX / sizeof(double) / d) throw std::bad_alloc();
        count *= d;
    }
    // Held with a plain delete until it is registered, so a failed allocation below frees the
    // array without leaving an entry behind.
    std::unique_ptr<mxArray> array(new mxArray_tag);
    array->class_id = class_id;
    array->dims = std::move(dims);
    if (class_id == mxDOUBLE_CLASS) {
        array->real.assign(count, 0.0);
    } else {
        array->bytes.assign(count * element_size(class_id), 0);
    }
    state().arrays.insert(array.get());
    return array.release();
}

std::string formatted(const char* format, va_list arguments)
{
    va_list copy;
    // The first vsnprintf only measures and uses up the list it walks, so it gets a copy and the
    // second pass gets the original.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return std::string();
    // One character more for the terminating null, cut off again below: "%d rows" with 12 measures
    // 7, is written into 8 and ends as 7.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

array make_double(std::vector<mwSize> dims, std::vector<double> values)
{
    array made(new_array(mxDOUBLE_CLASS, std::move(dims)));
    // An empty vector keeps the zeros whatever the shape; any other must match the element count
    // exactly. The array already has its owner, so the throw destroys it.
    if (!values.empty()) {
        if (values.size() != made->real.size()) throw std::invalid_argument("value count");
        made->real = std::move(values);
    }
    return made;
}

array make_double_view(std::vector<mwSize> dims, const double* values)
{
    // Made as 0 x 0 and given its real shape afterwards, so that no buffer of zeros is allocated
    // for values that lie elsewhere.
    array made(new_array(mxDOUBLE_CLASS, {}));
    made->dims = normalized(std::move(dims));
    made->viewed = values;
    return made;
}

array make_scalar(double value)
{
    return make_double({1, 1}, {value});
}

array make_complex(std::vector<mwSize> dims, std::vector<double> real, std::vector<double> imag)
{
    array made = make_double(std::move(dims), std::move(real));
    // The real part may be left empty for zeros, but the imaginary part must be given in full.
    if (imag.size() != made->real.size()) throw std::invalid_argument("value count");
    made->complex = true;
    made->imag = std::move(imag);
    return made;
}

array make_of_class(mxClassID class_id, std::vector<mwSize> dims)
{
    return array(new_array(class_id, std::move(dims)));
}

array make_logical_scalar(bool value)
{
    array made(new_array(mxLOGICAL_CLASS, {1, 1}));
    made->bytes[0] = value ? 1 : 0;
    return made;
}

array make_sparse(std::vector<mwSize> dims)
{
    array made(new_array(mxDOUBLE_CLASS, std::move(dims)));
    made->sparse = true;
    // Only the flag and the shape remain; with no values, mxGetPr gives null.
    made->real.clear();
    return made;
}

std::vector<double> real_values(const mxArray* array)
{
    if (array->viewed != nullptr) {
        return std::vector<double>(array->viewed, array->viewed + element_count(array->dims));
    }
    return array->real;
}

std::vector<mwSize> dimensions(const mxArray* array)
{
    return array->dims;
}

taken_values take_values(array taken)
{
    if (taken->class_id != mxDOUBLE_CLASS || taken->sparse) {
        throw std::invalid_argument("only full double arrays give their values");
    }
    taken_values values;
    // Viewed values belong to the caller and are copied; the array's own are moved out without a
    // copy.
    values.real = taken->viewed != nullptr ? real_values(taken.get()) : std::move(taken->real);
    values.dims = std::move(taken->dims);
    values.imag = std::move(taken->imag);
    values.complex = taken->complex;
    return values;
}

std::size_t live_arrays()
{
    return state().arrays.size();
}

std::vector<std::string> call_result::lines() const
{
    std::vector<std::string> split;
    std::istringstream text(console);
    // A final newline adds no empty line: "a\nb\n" gives two lines, and so does "a\nb".
    for (std::string line; std::getline(text, line);) split.push_back(line);
    return split;
}

call_result call(mex_function function, int nlhs, const std::vector<const mxArray*>& inputs,
                 const char* name)
{
    host_state& host = state();
    // Arrays that exist already, the inputs among them, belong to the caller and must survive the
    // cleanup at the end.
    const std::set<mxArray*> before = host.arrays;
    // Cleared here because the moves at the end of the previous call leave these with unspecified
    // contents.
    host.console.clear();
    host.prints.clear();
    host.function_name = name;
    host.polls = 0;
    std::streambuf* const console_buffer = std::cout.rdbuf();

    // A module may set plhs[0] even when no output was asked for, so there is always one slot to
    // write to.
    std::vector<mxArray*> plhs(nlhs > 0 ? static_cast<std::size_t>(nlhs) : 1, nullptr);
    call_result result;
    host.calling = true;
    try {
        function(nlhs, plhs.data(), static_cast<int>(inputs.size()),
                 const_cast<const mxArray**>(inputs.data()));
    } catch (const raised& ended) {
        result.error = ended.error;
    } catch (const std::exception& thrown) {
        result.error = error_of_exception(&thrown);
    } catch (...) {
        result.error = error_of_exception(nullptr);
    }
    host.calling = false;
    // Reset however the call ended, so that a poll number set for this call cannot interrupt the
    // next.
    host.interrupt_poll = 0;
    result.console = std::move(host.console);
    result.prints = std::move(host.prints);
    result.interrupt_polls = host.polls;
    result.console_restored = std::cout.rdbuf() == console_buffer;

    // As in MATLAB: a failed call returns nothing, and arrays not returned are destroyed.
    std::set<mxArray*> returned;
    for (mxArray* output : plhs) {
        // After an error the outputs already set are left out of returned, so the loop below
        // destroys them, and their slots in the result are null.
        if (output != nullptr && !result.error) returned.insert(output);
        result.outputs.emplace_back(result.error ? nullptr : output);
    }
    for (auto it = host.arrays.begin(); it != host.arrays.end();) {
        mxArray* const made = *it;
        // Step on before destroying: mxDestroyArray erases the entry from this same set, which
        // invalidates an iterator still pointing at it.
        ++it;
        if (before.count(made) == 0 && returned.count(made) == 0) mxDestroyArray(made);
    }
    return result;
}

void set_print_sink(std::function<void(const std::string& text)> sink)
{
    state().print_sink = std::move(sink);
}

void set_progress_sink(std::function<void(const std::string& text)> sink, long long delay_ms)
{
    state().progress_sink = std::move(sink);
    state().progress_delay_ms = delay_ms;
}

const std::function<void(const std::string& text)>& progress_sink()
{
    return state().progress_sink;
}

long long progress_delay_ms()
{
    return state().progress_delay_ms;
}

void request_interrupt()
{
    state().interrupt_pending = true;
}

void interrupt_at_poll(unsigned long poll)
{
    state().interrupt_poll = poll;
}

bool interrupt_pending()
{
    return state().interrupt_pending;
}

void clear_interrupt()
{
    state().interrupt_pending = false;
}

void unload()
{
    std::vector<void (*)()> functions;
    // Taken out before they run, so each registration runs once, and a function registered
    // meanwhile waits for the next unload.
    functions.swap(state().exit_functions);
    for (void (*exit_function)() : functions) exit_function();
}

}  // namespace mex_host

using mex_host::state;

extern "C" {

int mexPrintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string text = mex_host::formatted(format, arguments);
    va_end(arguments);
    state().console += text;
    state().prints.push_back(text);
    if (state().print_sink) state().print_sink(text);
    return static_cast<int>(text.size());
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    mex_host::raised ended;
    ended.error.identifier = identifier;
    // Built in full before the throw, since the arguments may point into the module's locals,
    // which unwinding destroys.
    ended.error.message = mex_host::formatted(format, arguments);
    va_end(arguments);
    throw ended;
}

void mexErrMsgTxt(const char* text)
{
    mex_host::raised ended;
    // Taken as it is, so a percent sign stays one; the identifier stays empty.
    ended.error.message = text;
    throw ended;
}

void mexPrintAssertion(const char* test, const char* fname, int linenum, const char* message)
{
    mex_host::raised ended;
    ended.error.assertion = true;
    ended.error.condition = test;
    ended.error.file = fname;
    ended.error.line = linenum;
    ended.error.message = std::string("Assertion failed: ") + test + ", at line " +
                          std::to_string(linenum) + " of file \"" + fname + "\".\n" + message;
    throw ended;
}

int mexAtExit(void (*exit_function)(void))
{
    state().exit_functions.push_back(exit_function);
    return 0;
}

const char* mexFunctionName(void)
{
    // Points into the host's own string, so it holds only until a later call() assigns another
    // name.
    return state().function_name.c_str();
}

// MATLAB's libut, which the MEX interface leaves out: the interrupt state of a Ctrl-C.
bool utIsInterruptPending(void)
{
    mex_host::host_state& host = state();
    ++host.polls;
    // With interrupt_poll 3, the first two polls leave the flag alone and the third sets it; if
    // the module clears it, the fourth sets it again.
    if (host.interrupt_poll != 0 && host.polls >= host.interrupt_poll) host.interrupt_pending = true;
    return host.interrupt_pending;
}

bool utSetInterruptPending(bool pending)
{
    // Reads the old value and stores the new one in one step, so an interrupt noted in between is
    // not lost.
    return state().interrupt_pending.exchange(pending);
}

double* mxGetPr(const mxArray* array)
{
    if (array->class_id != mxDOUBLE_CLASS) return nullptr;
    // The interface returns a writable pointer even for inputs; modules must not write through it
    // to a view.
    if (array->viewed != nullptr) return const_cast<double*>(array->viewed);
    return array->real.empty() ? nullptr : const_cast<double*>(array->real.data());
}

double* mxGetPi(const mxArray* array)
{
    return array->complex && !array->imag.empty() ? const_cast<double*>(array->imag.data())
                                                  : nullptr;
}

const mwSize* mxGetDimensions(const mxArray* array)
{
    return array->dims.data();
}

mwSize mxGetNumberOfDimensions(const mxArray* array)
{
    return array->dims.size();
}

size_t mxGetNumberOfElements(const mxArray* array)
{
    return mex_host::element_count(array->dims);
}

size_t mxGetM(const mxArray* array)
{
    return array->dims[0];
}

size_t mxGetN(const mxArray* array)
{
    // The dimensions after the first are folded together: 4 x 3 x 2 gives 24 / 4 = 6.
    return mex_host::element_count(array->dims) / (array->dims[0] == 0 ? 1 : array->dims[0]);
}

mxClassID mxGetClassID(const mxArray* array)
{
    return array->class_id;
}

bool mxIsDouble(const mxArray* array)
{
    return array->class_id == mxDOUBLE_CLASS;
}

bool mxIsComplex(const mxArray* array)
{
    return array->complex;
}

bool mxIsSparse(const mxArray* array)
{
    return array->sparse;
}

bool mxIsLogicalScalarTrue(const mxArray* array)
{
    return array->class_id == mxLOGICAL_CLASS && array->bytes.size() == 1 && array->bytes[0] != 0;
}

mxArray* mxCreateDoubleScalar(double value)
{
    mxArray* array = mex_host::new_array(mxDOUBLE_CLASS, {1, 1});
    array->real[0] = value;
    return array;
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid,
                              mxComplexity complexity)
{
    mxArray* array = mex_host::new_array(classid, std::vector<mwSize>(dims, dims + ndim));
    if (complexity == mxCOMPLEX) {
        array->complex = true;
        array->imag.assign(array->real.size(), 0.0);
    }
    return array;
}

void mxDestroyArray(mxArray* array)
{
    if (array == nullptr) return;
    // Removed from the registry before it is freed, so that live_arrays() and the cleanup in
    // call() do not meet a dead pointer.
    state().arrays.erase(array);
    delete array;
}

}  // extern "C"
