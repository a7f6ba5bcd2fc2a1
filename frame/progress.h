// A long call's progress on the terminal: "<module>: k of N iterations (p %)", redrawn in place
// at most four times a second from the call's first second on, and wiped before the call goes
// on to print its results, or fails. It goes to standard error, and only where that is a
// terminal (in Python: where, besides, the call is not quiet), never into the console's text.
#ifndef FRAME_PROGRESS_H
#define FRAME_PROGRESS_H

#include "timing.h"

namespace frame {

class iteration_progress {
public:
    explicit iteration_progress(int total);
    ~iteration_progress();

    iteration_progress(const iteration_progress&) = delete;
    iteration_progress& operator=(const iteration_progress&) = delete;

    // Before iteration k: a look at the clock every 16 iterations, a line where one is due.
    void at(int iteration)
    {
        if (shown_ && (iteration & 15) == 0) redraw(iteration);
    }
    // Wipes the line; what a failing call's release does too.
    void end();

private:
    void redraw(int iteration);

    int total_;
    bool shown_;
    bool drawn_ = false;
    tick start_;
    tick drawn_at_ = 0;
    long long delay_ms_;
};

// What a failing call's release does: wipes the line of the progress being drawn, if any.
void wipe_progress();

// The line for iteration k of total: "plainflow: 12000 of 20000 iterations (60 %)".
void format_progress(char* text, int size, const char* module, int iteration, int total);

}  // namespace frame

#endif
