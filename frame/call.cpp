#include "call.h"

#include "console.h"
#include "cuda_check.h"
#include "memory.h"
#include "progress.h"
#include "mex.h"

#include <cstdint>
#include <cstdlib>

#if defined(CPU_RUNTIME_STAND_IN)
#include <cpu_runtime/control.h>
#endif

#if defined(HAVE_OCTAVE)
// Octave has no mexPrintAssertion; the Octave build links a stand-in that reports alike.
extern "C" void mexPrintAssertion(const char* test, const char* fname, int linenum,
                                  const char* message);
// The host's interrupt state: Octave's, through the Octave build's own layer, which acts on it
// as Octave's own functions do; elsewhere MATLAB's (libut), which the in-process host also
// provides.
extern "C" bool gridflow_octave_interrupt_pending(void);
extern "C" [[noreturn]] void gridflow_octave_end_interrupted_call(void);
#else
extern "C" bool utIsInterruptPending(void);
extern "C" bool utSetInterruptPending(bool pending);
#endif

namespace frame {
namespace {

call_scope* active_call = nullptr;

#if defined(CPU_RUNTIME_STAND_IN)
bool runtime_release_registered = false;

// The worker threads must be joined before the host unloads the module, not while it does.
void release_runtime()
{
    cpu_runtime::stop_workers();
    runtime_release_registered = false;
}
#endif

void release_runtime_at_unload()
{
#if defined(CPU_RUNTIME_STAND_IN)
    if (!runtime_release_registered) {
        mexAtExit(&release_runtime);
        runtime_release_registered = true;
    }
#endif
}

void release_active_call()
{
    wipe_progress();
    if (active_call != nullptr) active_call->release();
    active_call = nullptr;
}

const char* base_name(const char* path)
{
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') name = c + 1;
    }
    return name;
}

}  // namespace

call_scope::call_scope()
{
    release_runtime_at_unload();
    active_call = this;
    // A failure an earlier call left behind is not one of this call's launches.
    cudaGetLastError();
}

call_scope::~call_scope()
{
    release();
    if (active_call == this) active_call = nullptr;
}

void call_scope::reserve(std::size_t host_floats, std::size_t output_doubles,
                         std::size_t device_floats)
{
    require_memory(host_floats, output_doubles, device_floats);
    host_floats_reserved_ = host_floats;
    device_floats_reserved_ = device_floats;
}

float* call_scope::host_floats(std::size_t count)
{
    if (count == 0) return nullptr;
    FRAME_ASSERT(count <= host_floats_reserved_);
    host_floats_reserved_ -= count;
    FRAME_ASSERT(host_count_ < capacity);
    float* buffer = static_cast<float*>(std::calloc(count, sizeof(float)));
    if (buffer == nullptr) {
        console() << "host memory allocation failed" << std::endl;
        FRAME_ASSERT(false);
    }
    host_[host_count_++] = buffer;
    return buffer;
}

float* call_scope::device_floats(std::size_t count)
{
    FRAME_ASSERT(count <= device_floats_reserved_);
    device_floats_reserved_ -= count;
    FRAME_ASSERT(device_count_ < capacity);
    float* buffer = nullptr;
    const cudaError_t status = count <= SIZE_MAX / sizeof(float)
                                   ? cudaMalloc(&buffer, count * sizeof(float))
                                   : cudaErrorMemoryAllocation;
    check_cuda_status(status);
    device_[device_count_++] = buffer;
    return buffer;
}

cudaStream_t call_scope::create_stream()
{
    FRAME_ASSERT(stream_count_ < capacity);
    cudaStream_t stream = nullptr;
    if (cudaStreamCreate(&stream) != cudaSuccess) {
        // The default stream then serves, with the same results; the launch check must not
        // take this for a failed launch.
        cudaGetLastError();
        stream = nullptr;
    }
    streams_[stream_count_++] = stream;
    return stream;
}

void call_scope::destroy_streams()
{
    for (int i = 0; i < stream_count_; ++i) {
        if (streams_[i] != nullptr) cudaStreamDestroy(streams_[i]);
    }
    stream_count_ = 0;
}

void call_scope::free_device_buffers()
{
    for (int i = 0; i < device_count_; ++i) cudaFree(device_[i]);
    device_count_ = 0;
}

void call_scope::free_host_buffers()
{
    for (int i = 0; i < host_count_; ++i) std::free(host_[i]);
    host_count_ = 0;
}

void call_scope::release()
{
    free_device_buffers();
    free_host_buffers();
    destroy_streams();
}

void stop_if_interrupted()
{
#if defined(HAVE_OCTAVE)
    if (!gridflow_octave_interrupt_pending()) return;
    release_active_call();
    gridflow_octave_end_interrupted_call();
#else
    if (!utIsInterruptPending()) return;
    release_active_call();
    // Handled here: MATLAB would otherwise also stop whatever runs next.
    utSetInterruptPending(false);
    mexErrMsgIdAndTxt("gridflow:interrupted", "Operation terminated by user during %s.",
                      mexFunctionName());
    std::abort();
#endif
}

void raise_error(const char* text, const char* identifier)
{
    release_active_call();
    mexErrMsgIdAndTxt(identifier, "%s", text);
    std::abort();
}

void fail_assertion(const char* condition, const char* file, int line)
{
    release_active_call();
    mexPrintAssertion(condition, base_name(file), line, "error");
    std::abort();
}

}  // namespace frame
