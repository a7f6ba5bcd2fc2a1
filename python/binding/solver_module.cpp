// A solver's Python extension: its compiled driver, called through the in-process MEX host.
// The package's Python layer converts the arguments, turns errors into exceptions and names
// the outputs; this layer only moves arrays across, with the GIL released during the call.
#include <mex_host/host.h>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(GRIDFLOW_CPU_FLAVOUR)
#include <cpu_runtime/control.h>
#include <cpu_runtime/testing.h>
#endif
#if defined(_WIN32)
#include <io.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace nb = nanobind;

namespace {

// The host holds one call's state at a time: calls of this solver from several threads take
// turns. The GIL is released before the turn is waited for, so a call that prints can always
// get it.
std::timed_mutex host_lock;
// Set while the driver runs, with a Ctrl-C already watched for.
std::atomic<bool> call_running{false};

using real_array = nb::ndarray<const double, nb::numpy, nb::f_contig, nb::device::cpu>;
using complex_array = nb::ndarray<const std::complex<double>, nb::numpy, nb::f_contig, nb::device::cpu>;

// An argument as the Python layer hands it over: a logical scalar, or an F-ordered double
// array, real or complex, whose memory stays put while the call runs without the GIL. The
// driver reads a real one in place.
struct argument {
    bool logical = false;
    bool value = false;
    bool complex = false;
    std::vector<mwSize> dims;
    const double* real = nullptr;
    const std::complex<double>* values = nullptr;
    std::size_t count = 0;
};

template <typename Array>
std::vector<mwSize> dims_of(const Array& values)
{
    // The host gives a vector a second dimension; a 0-d array is a scalar.
    std::vector<mwSize> dims;
    for (std::size_t axis = 0; axis < values.ndim(); ++axis) dims.push_back(values.shape(axis));
    if (dims.empty()) dims = {1, 1};
    return dims;
}

argument argument_of(nb::handle item)
{
    argument given;
    if (nb::isinstance<nb::bool_>(item)) {
        given.logical = true;
        given.value = nb::cast<bool>(item);
    } else if (real_array values; nb::try_cast(item, values, false)) {
        given.dims = dims_of(values);
        given.real = values.data();
        given.count = values.size();
    } else if (complex_array values; nb::try_cast(item, values, false)) {
        given.complex = true;
        given.dims = dims_of(values);
        given.values = values.data();
        given.count = values.size();
    } else {
        throw nb::type_error("an argument is a bool or an F-ordered float64 or complex128 array");
    }
    return given;
}

mex_host::array host_array(const argument& given)
{
    if (given.logical) return mex_host::make_logical_scalar(given.value);
    if (!given.complex) {
        return given.count == 0 ? mex_host::make_double(given.dims)
                                : mex_host::make_double_view(given.dims, given.real);
    }
    std::vector<double> real(given.count), imag(given.count);
    for (std::size_t i = 0; i < given.count; ++i) {
        real[i] = given.values[i].real();
        imag[i] = given.values[i].imag();
    }
    return mex_host::make_complex(given.dims, std::move(real), std::move(imag));
}

// A NumPy array, F-ordered, that owns the buffer it views.
template <typename T>
nb::object numpy_array(std::vector<T> buffer, const std::vector<mwSize>& dims)
{
    std::vector<std::size_t> shape(dims.begin(), dims.end());
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t stride = 1;
    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
        strides[axis] = stride;
        stride *= static_cast<std::int64_t>(shape[axis]);
    }
    auto* owned = new std::vector<T>(std::move(buffer));
    nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
    return nb::cast(nb::ndarray<nb::numpy, T>(owned->data(), shape.size(), shape.data(), owner,
                                                strides.data()));
}

nb::object python_output(mex_host::taken_values taken)
{
    if (!taken.complex) return numpy_array(std::move(taken.real), taken.dims);
    std::vector<std::complex<double>> values(taken.real.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = {taken.real[i], taken.imag[i]};
    return numpy_array(std::move(values), taken.dims);
}

// Console text to Python's sys.stdout, a whole line at a time as the module completes it (it
// prints a line in pieces), so that a notebook shows it as it comes.
std::string unfinished_line;

void write_to_python(const std::string& text)
{
    nb::gil_scoped_acquire gil;
    try {
        // Looked up at every line, as contextlib.redirect_stdout may have swapped it.
        nb::handle out = PySys_GetObject("stdout");
        if (out.is_valid() && !out.is_none()) out.attr("write")(text);
    } catch (nb::python_error& failed) {
        failed.discard_as_unraisable("writing a gridflow module's console text");
    }
}

void print_by_lines(const std::string& text)
{
    unfinished_line += text;
    const std::size_t end = unfinished_line.rfind('\n');
    if (end == std::string::npos) return;
    write_to_python(unfinished_line.substr(0, end + 1));
    unfinished_line.erase(0, end + 1);
}

#if !defined(_WIN32)
// Ctrl-C on the main thread, while its call waits for its turn or runs: the wait ends at once,
// the driver learns of it at its next look, and Python's own handler, called as well, raises
// KeyboardInterrupt once the call has returned. Only a call that has its turn is interrupted:
// until then the host's interrupt would stop another thread's call.
struct sigaction python_sigint;
std::atomic<bool> watching{false};
std::atomic<bool> interrupted{false};
std::atomic<bool> has_turn{false};

void note_interrupt(int signal, siginfo_t* info, void* context)
{
    interrupted = true;
    if (has_turn) mex_host::request_interrupt();
    if (python_sigint.sa_flags & SA_SIGINFO) {
        if (python_sigint.sa_sigaction != nullptr) python_sigint.sa_sigaction(signal, info, context);
    } else if (python_sigint.sa_handler != SIG_DFL && python_sigint.sa_handler != SIG_IGN) {
        python_sigint.sa_handler(signal);
    }
}

void stop_watching()
{
    if (watching.exchange(false)) sigaction(SIGINT, &python_sigint, nullptr);
    has_turn = false;
}

class interrupt_watch {
public:
    explicit interrupt_watch(bool on) : on_(on)
    {
        if (!on_) return;
        interrupted = false;
        has_turn = false;
        struct sigaction watch {};
        watch.sa_sigaction = note_interrupt;
        watch.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&watch.sa_mask);
        sigaction(SIGINT, &watch, &python_sigint);
        watching = true;
    }
    ~interrupt_watch()
    {
        if (on_) stop_watching();
    }
    interrupt_watch(const interrupt_watch&) = delete;
    interrupt_watch& operator=(const interrupt_watch&) = delete;

    // Waits for the host, in short slices where Ctrl-C is watched for; false where it came.
    bool take_turn(std::unique_lock<std::timed_mutex>& lock) const
    {
        if (!on_) {
            lock.lock();
            return true;
        }
        while (!lock.try_lock_for(std::chrono::milliseconds(2))) {
            if (interrupted) return false;
        }
        has_turn = true;
        return !interrupted;
    }

private:
    bool on_;
};

// A child forked while another thread held the host has only the forking thread: the turn is
// free there, and Python's handler of Ctrl-C back in place.
void forget_the_call_in_progress()
{
    new (&host_lock) std::timed_mutex;
    call_running = false;
    new (&unfinished_line) std::string;
    stop_watching();
}
#else
class interrupt_watch {
public:
    explicit interrupt_watch(bool) {}
    bool take_turn(std::unique_lock<std::timed_mutex>& lock) const
    {
        lock.lock();
        return true;
    }
};
#endif

// A long call's progress line, straight to the terminal on standard error: it never enters
// sys.stdout's text.
void progress_to_terminal(const std::string& text)
{
#if defined(_WIN32)
    static_cast<void>(_write(2, text.data(), static_cast<unsigned int>(text.size())));
#else
    static_cast<void>(write(2, text.data(), text.size()));
#endif
}

bool stderr_is_terminal()
{
#if defined(_WIN32)
    return _isatty(2) != 0;
#else
    return isatty(2) != 0;
#endif
}

// What a call sets in the host and here, put back on every way out of it.
class call_settings {
public:
    explicit call_settings(bool echo)
    {
        mex_host::set_print_sink(echo ? print_by_lines : nullptr);
        // Progress where the console is a terminal, from a call's first second on.
        mex_host::set_progress_sink(echo && stderr_is_terminal() ? progress_to_terminal : nullptr, 1000);
        mex_host::clear_interrupt();
    }
    ~call_settings()
    {
        call_running = false;
        // A Ctrl-C after the driver's last look is Python's to act on, not the next call's.
        mex_host::clear_interrupt();
        mex_host::set_print_sink(nullptr);
        mex_host::set_progress_sink(nullptr, 0);
        if (!unfinished_line.empty()) write_to_python(unfinished_line);
        unfinished_line.clear();
    }
    call_settings(const call_settings&) = delete;
    call_settings& operator=(const call_settings&) = delete;
};

struct call_outcome {
    std::vector<std::optional<mex_host::taken_values>> outputs;  // empty where none was set
    std::string console;
    std::optional<mex_host::raised_error> error;
};

call_outcome interrupted_while_waiting()
{
    call_outcome outcome;
    outcome.error = mex_host::raised_error{};
    outcome.error->identifier = "gridflow:interrupted";
    outcome.error->message = "Operation terminated by user during " GRIDFLOW_SOLVER_NAME ".";
    return outcome;
}

call_outcome run(const std::vector<argument>& arguments, int nlhs, bool echo, bool interruptible)
{
    const interrupt_watch watch(interruptible);
    std::unique_lock<std::timed_mutex> lock(host_lock, std::defer_lock);
    if (!watch.take_turn(lock)) return interrupted_while_waiting();
    call_outcome outcome;
    std::vector<mex_host::array> inputs;
    std::vector<const mxArray*> pointers;
    for (const argument& given : arguments) {
        inputs.push_back(host_array(given));
        pointers.push_back(inputs.back().get());
    }
    mex_host::call_result result;
    {
        const call_settings settings(echo);
        call_running = true;
        result = mex_host::call(mexFunction, nlhs, pointers, GRIDFLOW_SOLVER_NAME);
    }
    outcome.console = std::move(result.console);
    outcome.error = std::move(result.error);
    for (mex_host::array& output : result.outputs) {
        if (output) {
            outcome.outputs.push_back(mex_host::take_values(std::move(output)));
        } else {
            outcome.outputs.emplace_back();
        }
    }
    return outcome;
}

// call(arguments, nlhs, echo, interruptible) -> (outputs, console, error): outputs a list of
// arrays (None where the module set none), error None or (assertion, identifier, message).
nb::tuple call(nb::list given, int nlhs, bool echo, bool interruptible)
{
    std::vector<argument> arguments;
    for (nb::handle item : given) arguments.push_back(argument_of(item));
    call_outcome outcome;
    {
        nb::gil_scoped_release released;
        outcome = run(arguments, nlhs, echo, interruptible);
    }
    if (outcome.error && outcome.error->identifier == "gridflow:interrupted" && PyErr_CheckSignals() != 0) {
        throw nb::python_error();
    }
    nb::list outputs;
    for (std::optional<mex_host::taken_values>& output : outcome.outputs) {
        outputs.append(output ? python_output(std::move(*output)) : nb::none());
    }
    nb::object error = nb::none();
    if (outcome.error) {
        error = nb::make_tuple(outcome.error->assertion, outcome.error->identifier, outcome.error->message);
    }
    return nb::make_tuple(outputs, outcome.console, error);
}

// What the host and the runtime hold between calls: nothing, unless a call leaked.
nb::dict record()
{
    nb::gil_scoped_release released;
    std::lock_guard<std::timed_mutex> lock(host_lock);
    nb::gil_scoped_acquire gil;
    nb::dict held;
    held["arrays"] = mex_host::live_arrays();
#if defined(GRIDFLOW_CPU_FLAVOUR)
    held["device_allocations"] = cpu_runtime::testing::live_allocations();
    held["streams"] = cpu_runtime::testing::live_streams();
#endif
    return held;
}

void unload()
{
    nb::gil_scoped_release released;
    std::lock_guard<std::timed_mutex> lock(host_lock);
    mex_host::unload();
}

}  // namespace

NB_MODULE(GRIDFLOW_SOLVER, module)
{
    module.doc() = "The " GRIDFLOW_SOLVER_NAME " driver, run through the in-process MEX host.";
#if !defined(_WIN32)
    pthread_atfork(nullptr, nullptr, &forget_the_call_in_progress);
#endif
    module.def("call", &call, nb::arg("arguments"), nb::arg("nlhs"), nb::arg("echo"),
               nb::arg("interruptible"));
    module.def("record", &record);
    module.def("unload", &unload);
    module.def("running", [] { return call_running.load(); });
#if defined(GRIDFLOW_CPU_FLAVOUR)
    // The threads a call works with at most, as the runtime reads GRIDFLOW_THREADS now.
    module.def("configured_threads", [] { return cpu_runtime::configured_threads(); });
#endif
}
