// One MEX call: its console routing, the buffers and streams it owns, and the two ways it can
// fail. The host may end a failing call without unwinding C++ frames, so every failure first
// releases what the call holds and restores the console, then raises.
#ifndef FRAME_CALL_H
#define FRAME_CALL_H

#include <cuda_runtime.h>

#include <cstddef>

namespace frame {

class call_scope {
public:
    // Routes the console to the command window and becomes the call that failures release.
    call_scope();
    // Releases whatever the call still holds and restores the console.
    ~call_scope();

    call_scope(const call_scope&) = delete;
    call_scope& operator=(const call_scope&) = delete;

    // What the call will take, before it takes any of it: its host buffers, the doubles of its
    // outputs and its device buffers. A call that cannot fit is refused (require_memory); the
    // buffers allocated after must stay within what was reserved.
    void reserve(std::size_t host_floats, std::size_t output_doubles, std::size_t device_floats);

    // Zero-filled host buffer of count floats, freed with the call's other host buffers.
    float* host_floats(std::size_t count);
    // Device buffer of count floats from cudaMalloc, its status through check_cuda_status.
    float* device_floats(std::size_t count);

    // A stream from cudaStreamCreate, or the default stream where none can be created.
    cudaStream_t create_stream();

    // Frees the device buffers in the order they were allocated; statuses are not examined.
    void free_device_buffers();
    void free_host_buffers();
    void destroy_streams();

    // Everything, device buffers first; what failures call before they raise.
    void release();

private:
    static const int capacity = 16;
    std::size_t host_floats_reserved_ = 0;
    std::size_t device_floats_reserved_ = 0;
    void* device_[capacity];
    int device_count_ = 0;
    void* host_[capacity];
    int host_count_ = 0;
    cudaStream_t streams_[capacity];
    int stream_count_ = 0;
};

// Between iterations: where the user has interrupted the call (Ctrl-C), releases everything the
// call holds and ends it the way the host ends an interrupted function. Costs a read of the
// host's interrupt state otherwise.
void stop_if_interrupted();

// Ends the call with the given text, under MATLAB's error identifier "error:error" unless another
// is given.
[[noreturn]] void raise_error(const char* text, const char* identifier = "error:error");

// The internal assertion: ends the call with MATLAB's assertion report for the condition text
// and the source location, with the message "error".
[[noreturn]] void fail_assertion(const char* condition, const char* file, int line);

}  // namespace frame

#define FRAME_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::frame::fail_assertion(#condition, __FILE__, __LINE__))

#endif
