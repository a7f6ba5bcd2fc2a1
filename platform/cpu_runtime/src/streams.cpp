// Streams and device synchronisation. Every launch and copy finishes before its call returns,
// so work runs in issue order on every stream and there is never anything left to wait for
// but a fault of a kernel that has run.
#include "state.h"

#include <mutex>
#include <set>

struct cpu_runtime_stream {};

namespace cpu_runtime {
namespace {

class stream_table {
public:
    cudaStream_t create()
    {
        cudaStream_t stream = new cpu_runtime_stream;
        std::lock_guard<std::mutex> lock(mutex_);
        streams_.insert(stream);
        return stream;
    }

    bool destroy(cudaStream_t stream)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (streams_.erase(stream) == 0) return false;
        delete stream;
        return true;
    }

    bool contains(cudaStream_t stream) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_.count(stream) != 0;
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_.size();
    }

private:
    mutable std::mutex mutex_;
    std::set<cudaStream_t> streams_;
};

stream_table& streams()
{
    static stream_table instance;
    return instance;
}

}  // namespace

namespace detail {

bool is_known_stream(cudaStream_t stream)
{
    return stream == nullptr || streams().contains(stream);
}

}  // namespace detail

namespace testing {

std::size_t live_streams()
{
    return streams().size();
}

}  // namespace testing
}  // namespace cpu_runtime

using cpu_runtime::detail::armed_fault;
using cpu_runtime::detail::finish;
using cpu_runtime::testing::call_kind;
using cpu_runtime::testing::call_record;

cudaError_t cudaStreamCreate(cudaStream_t* stream)
{
    call_record call{call_kind::stream_create, armed_fault(call_kind::stream_create)};
    if (stream == nullptr && call.status == cudaSuccess) call.status = cudaErrorInvalidValue;
    if (call.status == cudaSuccess) *stream = call.stream = cpu_runtime::streams().create();
    return finish(call);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream)
{
    call_record call{call_kind::stream_destroy, armed_fault(call_kind::stream_destroy)};
    call.stream = stream;
    if (call.status == cudaSuccess && !cpu_runtime::streams().destroy(stream)) {
        call.status = cudaErrorInvalidResourceHandle;
    }
    return finish(call);
}

cudaError_t cudaDeviceSynchronize()
{
    call_record call{call_kind::device_synchronize, armed_fault(call_kind::device_synchronize)};
    if (call.status == cudaSuccess) call.status = cpu_runtime::detail::take_kernel_fault();
    return finish(call);
}
