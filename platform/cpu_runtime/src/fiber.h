// A fiber: a stack of its own, with an inaccessible page beyond its end to stop an overflow, on
// which a function runs until it suspends itself; the thread that resumed it then goes on. A
// fiber runs only on the thread that started it. The switching is the platform's: Boost.Context
// on Linux and macOS, the fiber API on Windows.
#ifndef CPU_RUNTIME_FIBER_H
#define CPU_RUNTIME_FIBER_H

#include <memory>

namespace cpu_runtime::detail {

class fiber_context {
public:
    typedef void (*entry_function)(void* argument);

    fiber_context();  // throws std::bad_alloc when no stack can be had
    ~fiber_context();
    fiber_context(const fiber_context&) = delete;
    fiber_context& operator=(const fiber_context&) = delete;

    // From outside the fiber: the next resume runs entry(argument) from its beginning, wherever
    // the fiber stood. When entry returns, the fiber is back where the resume left off.
    void start(entry_function entry, void* argument);
    // From outside the fiber: runs it until it suspends itself or its entry returns.
    void resume();
    // From inside the fiber: back to the resume, until the next one.
    void suspend();
    // From inside the fiber: back to the resume for good; only start runs the fiber again.
    [[noreturn]] void abandon();

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace cpu_runtime::detail

#endif
