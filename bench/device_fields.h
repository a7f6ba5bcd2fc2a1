// Fields for the benchmarks in memory from cudaMalloc, where the modules keep theirs: the CPU
// flavour places device blocks so that a point's elements in different fields do not share
// cache sets, which host vectors, all starting at the same place of a page, would.
#ifndef BENCH_DEVICE_FIELDS_H
#define BENCH_DEVICE_FIELDS_H

#include <cuda_runtime.h>

#include <cstddef>
#include <new>
#include <vector>

template <class T>
struct device_allocator {
    typedef T value_type;

    device_allocator() = default;
    template <class U>
    device_allocator(const device_allocator<U>&)
    {
    }

    T* allocate(std::size_t count)
    {
        T* block = nullptr;
        if (cudaMalloc(&block, count * sizeof(T)) != cudaSuccess) throw std::bad_alloc();
        return block;
    }
    void deallocate(T* block, std::size_t) { cudaFree(block); }

    template <class U>
    bool operator==(const device_allocator<U>&) const
    {
        return true;
    }
    template <class U>
    bool operator!=(const device_allocator<U>&) const
    {
        return false;
    }
};

typedef std::vector<float, device_allocator<float>> device_floats;

inline device_floats device_copy(const std::vector<float>& values)
{
    return device_floats(values.begin(), values.end());
}

inline std::vector<float> host_copy(const device_floats& field)
{
    return std::vector<float>(field.begin(), field.end());
}

#endif
