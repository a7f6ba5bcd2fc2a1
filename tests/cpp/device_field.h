// A float field in device memory for kernel tests, filled from and read back to the host.
#ifndef TESTS_DEVICE_FIELD_H
#define TESTS_DEVICE_FIELD_H

#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <vector>

class device_field {
public:
    explicit device_field(const std::vector<float>& values) : count_(values.size())
    {
        EXPECT_EQ(cudaMalloc(&data_, count_ * sizeof(float)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(data_, values.data(), count_ * sizeof(float), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    ~device_field() { cudaFree(data_); }
    device_field(const device_field&) = delete;
    device_field& operator=(const device_field&) = delete;

    float* get() const { return data_; }

    std::vector<float> read() const
    {
        std::vector<float> values(count_);
        EXPECT_EQ(cudaMemcpy(values.data(), data_, count_ * sizeof(float), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return values;
    }

private:
    float* data_ = nullptr;
    std::size_t count_;
};

#endif
