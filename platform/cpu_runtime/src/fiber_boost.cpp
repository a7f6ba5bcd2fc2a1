/*
 * Implements fiber_context with Boost.Context's raw stack jumps, on a stack mapped once per fiber.
 * start lays a fresh context on that stack and must come before the first resume; resume and
 * suspend then jump to and fro. Each jump uses up the handle it is given, so the side that regains
 * control stores the new one it receives.
 */
#include "fiber.h"

#include <boost/context/detail/fcontext.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace cpu_runtime::detail {
namespace {

namespace context = boost::context::detail;

#if defined(__SANITIZE_ADDRESS__)
// Instrumented code has larger stack frames, hence four times the room.
constexpr std::size_t stack_size = 256 * 1024;
#else
constexpr std::size_t stack_size = 64 * 1024;
#endif

// The sanitizer must hear of every switch between stacks, on both sides of it.
void starting_switch(void** fake_stack, const void* bottom, std::size_t size)
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
    (void)fake_stack, (void)bottom, (void)size;
#endif
}

void finished_switch(void* fake_stack, const void** bottom, std::size_t* size)
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#else
    (void)fake_stack, (void)bottom, (void)size;
#endif
}

}  // namespace

struct fiber_context::state {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    char* base = nullptr;  // the guard page, the stack above it
    context::fcontext_t fiber = nullptr;
    context::fcontext_t resumer = nullptr;
    entry_function entry = nullptr;
    void* argument = nullptr;
    void* fake_stack = nullptr;
    // The resumer's stack, as the sanitizer needs to know it.
    const void* resumer_bottom = nullptr;
    std::size_t resumer_size = 0;

    char* bottom() const { return base + page; }
    char* top() const { return bottom() + stack_size; }

    // The first code on a fresh stack: the data is the state that resume passed, and the context
    // is where to jump back to.
    static void run(context::transfer_t from)
    {
        state& s = *static_cast<state*>(from.data);
        s.resumer = from.fctx;
        finished_switch(nullptr, &s.resumer_bottom, &s.resumer_size);
        s.entry(s.argument);
        s.leave_for_good();
    }

    [[noreturn]] void leave_for_good()
    {
        // The null tells the sanitizer that this stack's run is over, so its fake stack can be
        // freed.
        starting_switch(nullptr, resumer_bottom, resumer_size);
        context::jump_fcontext(resumer, nullptr);
        std::abort();
    }
};

fiber_context::fiber_context() : state_(new state)
{
    void* const mapped = mmap(nullptr, state_->page + stack_size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    state_->base = static_cast<char*>(mapped);
    // The lowest page, because the stack grows down towards it.
    mprotect(state_->base, state_->page, PROT_NONE);
}

fiber_context::~fiber_context()
{
    munmap(state_->base, state_->page + stack_size);
}

void fiber_context::start(entry_function entry, void* argument)
{
    state& s = *state_;
#if defined(__SANITIZE_ADDRESS__)
    // Frames of an abandoned run were never unwound, so their poison would still mark the stack
    // that is about to be reused.
    __asan_unpoison_memory_region(s.bottom(), stack_size);
#endif
    s.entry = entry;
    s.argument = argument;
    // Takes the top of the stack, as it grows down. An earlier run's frames are simply
    // overwritten, without running their destructors.
    s.fiber = context::make_fcontext(s.top(), stack_size, &state::run);
}

void fiber_context::resume()
{
    state& s = *state_;
    void* fake_stack = nullptr;
    starting_switch(&fake_stack, s.bottom(), stack_size);
    const context::transfer_t back = context::jump_fcontext(s.fiber, &s);
    finished_switch(fake_stack, nullptr, nullptr);
    s.fiber = back.fctx;
}

void fiber_context::suspend()
{
    state& s = *state_;
    starting_switch(&s.fake_stack, s.resumer_bottom, s.resumer_size);
    const context::transfer_t back = context::jump_fcontext(s.resumer, nullptr);
    finished_switch(s.fake_stack, &s.resumer_bottom, &s.resumer_size);
    // The resumer has moved on since the last switch, so the old handle is stale.
    s.resumer = back.fctx;
}

void fiber_context::abandon()
{
    state_->leave_for_good();
}

}  // namespace cpu_runtime::detail
