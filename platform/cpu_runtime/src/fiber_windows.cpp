#include "fiber.h"

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace cpu_runtime::detail {
namespace {

// Reserved for each fiber; Windows puts a guard page below what the stack has committed.
constexpr std::size_t stack_size = 64 * 1024;

}  // namespace

// A fiber loops over its entries: after one returns it waits for the next start. One that was
// abandoned half-way is deleted and made anew when it starts again.
struct fiber_context::state {
    void* fiber = nullptr;
    void* resumer = nullptr;
    bool between_entries = false;
    entry_function entry = nullptr;
    void* argument = nullptr;

    static void WINAPI run(void* self)
    {
        state& s = *static_cast<state*>(self);
        for (;;) {
            s.entry(s.argument);
            s.between_entries = true;
            SwitchToFiber(s.resumer);
        }
    }
};

fiber_context::fiber_context() : state_(new state) {}

fiber_context::~fiber_context()
{
    if (state_->fiber != nullptr) DeleteFiber(state_->fiber);
}

void fiber_context::start(entry_function entry, void* argument)
{
    state& s = *state_;
    if (s.fiber != nullptr && !s.between_entries) {
        DeleteFiber(s.fiber);
        s.fiber = nullptr;
    }
    if (s.fiber == nullptr) {
        s.fiber = CreateFiberEx(0, stack_size, FIBER_FLAG_FLOAT_SWITCH, &state::run, &s);
        if (s.fiber == nullptr) throw std::bad_alloc();
    }
    s.between_entries = false;
    s.entry = entry;
    s.argument = argument;
}

// The resuming thread becomes a fiber for the switch, and a thread again after it, unless it
// already was one.
void fiber_context::resume()
{
    state& s = *state_;
    const bool converted = IsThreadAFiber() == FALSE;
    s.resumer = converted ? ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH) : GetCurrentFiber();
    if (s.resumer == nullptr) std::abort();
    SwitchToFiber(s.fiber);
    if (converted) ConvertFiberToThread();
}

void fiber_context::suspend()
{
    SwitchToFiber(state_->resumer);
}

void fiber_context::abandon()
{
    SwitchToFiber(state_->resumer);
    std::abort();
}

}  // namespace cpu_runtime::detail
