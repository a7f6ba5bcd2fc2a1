// Streams and device synchronisation. Every launch and copy finishes before its call returns,
// so work runs in issue order on every stream and there is never anything left to wait for
// but a fault of a kernel that has run.
#include "state.h"

#include <atomic>
#include <mutex>
#include <set>

struct cpu_runtime_stream {};

namespace cpu_runtime {
namespace {

// The streams that exist. Launches look a stream up without a lock: the first streams sit in
// slots of their own; only a program with more streams than slots takes the lock to find the
// rest.
class stream_table {
public:
    cudaStream_t create()
    {
        cudaStream_t stream = new cpu_runtime_stream;
        for (std::atomic<cudaStream_t>& slot : slots_) {
            cudaStream_t empty = nullptr;
            if (slot.compare_exchange_strong(empty, stream)) return stream;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        overflow_.insert(stream);
        overflowing_.store(true);
        return stream;
    }

    bool destroy(cudaStream_t stream)
    {
        if (stream == nullptr) return false;
        for (std::atomic<cudaStream_t>& slot : slots_) {
            cudaStream_t expected = stream;
            if (slot.compare_exchange_strong(expected, nullptr)) {
                delete stream;
                return true;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (overflow_.erase(stream) == 0) return false;
        overflowing_.store(!overflow_.empty());
        delete stream;
        return true;
    }

    bool contains(cudaStream_t stream) const
    {
        for (const std::atomic<cudaStream_t>& slot : slots_) {
            if (slot.load(std::memory_order_acquire) == stream) return true;
        }
        if (!overflowing_.load()) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        return overflow_.count(stream) != 0;
    }

    std::size_t size() const
    {
        std::size_t count = 0;
        for (const std::atomic<cudaStream_t>& slot : slots_) count += slot.load() != nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        return count + overflow_.size();
    }

private:
    std::atomic<cudaStream_t> slots_[64] = {};
    mutable std::mutex mutex_;
    std::set<cudaStream_t> overflow_;
    std::atomic<bool> overflowing_{false};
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
