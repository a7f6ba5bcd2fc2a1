/*
 * Draws an iteration counter that overwrites its own line, on standard error or through the
 * in-process host's sink. The constructor decides once whether to show anything and registers the
 * object in drawing; redraw then writes a line when enough time has passed. Both the destructor
 * and wipe_progress go through end, which blanks the line and unregisters the object.
 */
#include "progress.h"

#include "mex.h"

#include <cstdio>
#include <cstring>

#if defined(GRIDFLOW_IN_PROCESS_HOST)
#include <functional>
#include <string>

// The in-process host's progress sink (mex_host/host.h, which needs C++17).
namespace mex_host {
const std::function<void(const std::string& text)>& progress_sink();
long long progress_delay_ms();
}  // namespace mex_host
#elif defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace frame {
namespace {

// The progress being drawn, wiped when the call fails: calls of one module take turns.
iteration_progress* drawing = nullptr;

bool terminal_wanted()
{
#if defined(GRIDFLOW_IN_PROCESS_HOST)
    return static_cast<bool>(mex_host::progress_sink());
#elif defined(_WIN32)
    return _isatty(2) != 0;
#else
    return isatty(2) != 0;
#endif
}

long long delay_ms()
{
#if defined(GRIDFLOW_IN_PROCESS_HOST)
    return mex_host::progress_delay_ms();
#else
    return 1000;
#endif
}

void to_terminal(const char* text)
{
#if defined(GRIDFLOW_IN_PROCESS_HOST)
    if (mex_host::progress_sink()) mex_host::progress_sink()(text);
#elif defined(_WIN32)
    static_cast<void>(_write(2, text, static_cast<unsigned int>(std::strlen(text))));
#else
    static_cast<void>(write(2, text, std::strlen(text)));
#endif
}

}  // namespace

void format_progress(char* text, int size, const char* module, int iteration, int total)
{
    // 100.0 makes the product a double, so a large iteration cannot overflow int; a total of 0 or
    // less counts as 100 %.
    const int percent = total > 0 ? static_cast<int>(100.0 * iteration / total) : 100;
    std::snprintf(text, static_cast<std::size_t>(size), "\r%s: %d of %d iterations (%d %%)", module,
                  iteration, total, percent);
}

iteration_progress::iteration_progress(int total)
    : total_(total), shown_(terminal_wanted()), start_(start_clock()), delay_ms_(delay_ms())
{
    if (shown_) drawing = this;
}

iteration_progress::~iteration_progress()
{
    end();
}

void iteration_progress::redraw(int iteration)
{
    const tick now = start_clock();
    // Nothing is drawn until delay_ms_ has passed since construction; after that, lines are at
    // least 250 ms apart.
    if (now - start_ < delay_ms_ || (drawn_ && now - drawn_at_ < 250)) return;
    char text[160];
    format_progress(text, sizeof text, mexFunctionName(), iteration, total_);
    to_terminal(text);
    drawn_ = true;
    drawn_at_ = now;
}

void iteration_progress::end()
{
    // Comes before the early return, so that drawing never outlives an object that drew nothing.
    if (drawing == this) drawing = nullptr;
    if (!drawn_) return;
    // Spaces over the line, and back to its start for what the call prints next.
    char text[164] = "\r";
    // redraw's buffer holds at most 159 characters before its terminator, so 160 spaces cover the
    // longest line.
    std::memset(text + 1, ' ', 160);
    text[161] = '\r';
    text[162] = '\0';
    to_terminal(text);
    drawn_ = false;
}

void wipe_progress()
{
    if (drawing != nullptr) drawing->end();
}

}  // namespace frame
