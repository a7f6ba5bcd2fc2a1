// Helpers for kernel code.
#ifndef FRAME_DEVICE_H
#define FRAME_DEVICE_H

#include <cuda_runtime.h>

namespace frame {

// A load through the read-only data path, which devices before compute capability 3.2 lack.
__device__ __forceinline__ float read_only(const float* address)
{
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ < 320
    return *address;
#else
    return __ldg(address);
#endif
}

// Before a loop whose count is known when the kernel is compiled, nine at most: unroll it
// completely, so that the thread's work is one straight run of operations, which a CPU can then
// run for a vector's worth of threads at once.
#if defined(__CUDACC__) || defined(__clang__)
#define FRAME_UNROLL _Pragma("unroll")
#else
#define FRAME_UNROLL _Pragma("GCC unroll 9")
#endif

// A loop over the matrices of a point's field: unrolled on a CPU like any other; on a GPU one
// matrix at a time, whose values then go through memory rather than all staying in registers.
#if defined(__CUDACC__)
#define FRAME_MEMBER_LOOP _Pragma("unroll 1")
#else
#define FRAME_MEMBER_LOOP FRAME_UNROLL
#endif

// A count known when the kernel is compiled, usable wherever an int is. Loops take their count
// into a local first: GCC drops the unroll annotation of a loop whose bound is a call.
template <int N>
struct fixed_count {
    __device__ __forceinline__ operator int() const { return N; }
};

template <int... Values>
struct counts {};

// body(fixed_count<K>()) where count is one of the values K, else body(count): loops over a
// count that the solvers pass as one of a few values unroll for those, and run for any other.
// The count must be the same in every thread of the launch. Bodies go by value: small
// aggregates of pointers and scalars, which then stay in registers. In the CPU flavour each
// value is a form of the kernel, and the loops that run a vector's worth of threads at once
// hold one form each (see cpu_runtime::specialised_form_allowed).
#if defined(__CUDACC__)
#define FRAME_NOINLINE __noinline__
#else
#define FRAME_NOINLINE __attribute__((noinline))
#endif

// The general form, apart: where it is not allowed, what remains of the call is one branch
// that the compiler removes.
template <class Body>
__device__ FRAME_NOINLINE void with_any_count(Body body, int count)
{
    body(count);
}

template <class Body>
__device__ FRAME_NOINLINE void with_any_counts(Body body, int first, int second)
{
    body(first, second);
}

// Whether form f (the position of a count among the values) runs here.
__device__ __forceinline__ bool form_runs(int f)
{
#if defined(CPU_RUNTIME_STAND_IN)
    return cpu_runtime::specialised_form_is(f);
#else
    (void)f;
    return true;
#endif
}

__device__ __forceinline__ bool general_form_allowed()
{
#if defined(CPU_RUNTIME_STAND_IN)
    return cpu_runtime::general_form_allowed();
#else
    return true;
#endif
}

template <int f, class Body>
__device__ __forceinline__ void with_count_from(int count, counts<>, Body body)
{
    if (general_form_allowed()) with_any_count(body, count);
}

template <int f, class Body, int K, int... Rest>
__device__ __forceinline__ void with_count_from(int count, counts<K, Rest...>, Body body)
{
    if (count == K && form_runs(f)) {
        body(fixed_count<K>());
    } else {
        with_count_from<f + 1>(count, counts<Rest...>(), body);
    }
}

template <class Body, int... Values>
__device__ __forceinline__ void with_count(int count, counts<Values...> values, Body body)
{
    with_count_from<0>(count, values, body);
}

// The forms of a kernel compiled apart, for a GPU's sake: a kernel that holds every form needs the
// registers of its largest, and fewer threads fit on a multiprocessor. Form f (0, 1, ...) is the
// f-th of the values, general_form any other count, every_form all of them in one kernel, which
// the CPU flavour's launches choose among (see with_count).
const int general_form = -1;
const int every_form = -2;

template <int f, int... Values>
struct value_at;
template <int K, int... Rest>
struct value_at<0, K, Rest...> {
    static const int value = K;
};
template <int f, int K, int... Rest>
struct value_at<f, K, Rest...> {
    static const int value = value_at<f - 1, Rest...>::value;
};

// The form of a kernel over these values that runs a count.
template <int... Values>
__host__ __device__ inline int form_of(int count, counts<Values...>)
{
    const int values[] = {Values...};
    for (int f = 0; f < static_cast<int>(sizeof values / sizeof values[0]); ++f) {
        if (values[f] == count) return f;
    }
    return general_form;
}

// with_count in the form Form of a kernel: form f runs body(fixed_count<value f>()) whatever the
// count, which must be that value; general_form body(count); every_form chooses as with_count.
template <int Form>
struct form_tag {};

template <class Body, int... Values>
__device__ __forceinline__ void with_count_of_form(int count, counts<Values...> values, Body body,
                                                   form_tag<every_form>)
{
    with_count(count, values, body);
}

template <class Body, int... Values>
__device__ __forceinline__ void with_count_of_form(int count, counts<Values...>, Body body,
                                                   form_tag<general_form>)
{
    body(count);
}

template <int Form, class Body, int... Values>
__device__ __forceinline__ void with_count_of_form(int, counts<Values...>, Body body, form_tag<Form>)
{
    body(fixed_count<value_at<Form, Values...>::value>());
}

// The same for two counts, fixed together: body(fixed_count<D>(), fixed_count<K>()) where
// first is D and second one of the values K, else body(first, second).
template <class Body, class First>
struct with_first_count {
    Body body;
    First first;
    template <class Second>
    __device__ __forceinline__ void operator()(Second second) const
    {
        body(first, second);
    }
};

template <int D, class Body, int... Values>
__device__ __forceinline__ void with_counts(int first, int second, counts<Values...> values,
                                            Body body)
{
    if (first == D) {
        const with_first_count<Body, fixed_count<D> > bound = {body, fixed_count<D>()};
        with_count(second, values, bound);
        return;
    }
    if (general_form_allowed()) with_any_counts(body, first, second);
}

// Plane k of a field of planes of S floats: kernels address element i of it as
// plane(X, k, S)[i], so that the thread's point is all that varies from one thread's index to
// the next, and a CPU can address a vector of threads' elements at once.
template <class T>
__device__ __forceinline__ T* plane(T* field, int k, int S)
{
    // A field of many planes of a large grid has more than 2^31 elements.
    return field + static_cast<long long>(k) * S;
}

// log2 of n, a power of two.
__device__ __forceinline__ int log2_of_power_of_two(int n)
{
#if defined(__CUDA_ARCH__)
    return __ffs(n) - 1;
#else
    return __builtin_ctz(static_cast<unsigned int>(n));
#endif
}

// The first index i = p mod n and the second j = p div n of grid point p >= 0 on the n x n
// grid. n is a power of two, the only sizes the launch geometry admits: a mask and a shift do
// it, which a GPU runs faster than a division and a CPU runs on every lane of a vector.
__device__ __forceinline__ int first_index(int p, int n)
{
    return p & (n - 1);
}

__device__ __forceinline__ int second_index(int p, int n)
{
    return p >> log2_of_power_of_two(n);
}

// fminf and fmaxf: a GPU's own; on a CPU a compare and a select, which a vector unit runs on
// every lane and which give what the C library's functions give for every input but a
// signalling NaN (none comes from converted MATLAB data or from arithmetic): of two equal
// values the first, of a NaN and a number the number, of two NaNs the second.
__device__ __forceinline__ float min_num(float a, float b)
{
#if defined(__CUDACC__)
    return fminf(a, b);
#else
    return (b < a || a != a) ? b : a;
#endif
}

__device__ __forceinline__ float max_num(float a, float b)
{
#if defined(__CUDACC__)
    return fmaxf(a, b);
#else
    return (a < b || a != a) ? b : a;
#endif
}

// The factor of a shrinkage toward zero: 0 at or below the threshold (equality included), else
// 1 - threshold/magnitude.
__device__ __forceinline__ float shrink_factor(float magnitude, float threshold)
{
    return magnitude <= threshold ? 0.0f : 1.0f - threshold / magnitude;
}

}  // namespace frame

#endif
