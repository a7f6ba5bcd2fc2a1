// A float field in device memory for kernel tests, filled from and read back to the host.
#ifndef TESTS_DEVICE_FIELD_H
#define TESTS_DEVICE_FIELD_H

#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

class device_field {
public:
    explicit device_field(const std::vector<float>& values) : device_field(values, values.size(), values.size()) {}

    // values, planes of plane floats one after another, on the device in planes stride floats
    // apart; what lies between them is NaN, so that a kernel that reads it shows.
    device_field(const std::vector<float>& values, std::size_t plane, std::size_t stride)
        : count_(values.size()), plane_(plane == 0 ? 1 : plane), stride_(plane == 0 ? 1 : stride)
    {
        const std::size_t planes = count_ / plane_;
        std::vector<float> laid_out(planes * stride_, std::nanf(""));
        for (std::size_t p = 0; p < planes; ++p) {
            std::copy(values.begin() + p * plane_, values.begin() + (p + 1) * plane_, laid_out.begin() + p * stride_);
        }
        EXPECT_EQ(cudaMalloc(&data_, laid_out.size() * sizeof(float)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(data_, laid_out.data(), laid_out.size() * sizeof(float), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    ~device_field() { cudaFree(data_); }
    device_field(const device_field&) = delete;
    device_field& operator=(const device_field&) = delete;

    float* get() const { return data_; }

    // The planes, one after another.
    std::vector<float> read() const
    {
        const std::size_t planes = count_ / plane_;
        std::vector<float> laid_out(planes * stride_);
        EXPECT_EQ(cudaMemcpy(laid_out.data(), data_, laid_out.size() * sizeof(float), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        std::vector<float> values(count_);
        for (std::size_t p = 0; p < planes; ++p) {
            std::copy(laid_out.begin() + p * stride_, laid_out.begin() + p * stride_ + plane_, values.begin() + p * plane_);
        }
        return values;
    }

private:
    float* data_ = nullptr;
    std::size_t count_;
    std::size_t plane_;
    std::size_t stride_;
};

#endif
