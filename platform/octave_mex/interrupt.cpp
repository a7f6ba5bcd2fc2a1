// The Octave build's interrupt. Octave notes a signal (Ctrl-C's SIGINT, SIGTERM, SIGHUP) in
// octave_signal_caught, and octave_quit() acts on it as Octave's own functions do: where the
// call must end, by throwing what ends it (an interrupt that returns to the prompt, or the end
// of the session). That is kept until the module has released what it holds.
#include <oct.h>
#include <quit.h>

#include <exception>

namespace {

std::exception_ptr ending;

}  // namespace

extern "C" bool gridflow_octave_interrupt_pending(void)
{
    if (ending) return true;
    if (octave_signal_caught == 0) return false;
    try {
        octave_quit();
    } catch (...) {
        ending = std::current_exception();
        return true;
    }
    return false;
}

extern "C" [[noreturn]] void gridflow_octave_end_interrupted_call(void)
{
    const std::exception_ptr end = ending;
    ending = nullptr;
    std::rethrow_exception(end);
}
