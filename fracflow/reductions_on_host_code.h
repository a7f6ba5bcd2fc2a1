// The host equivalents of the reduction kernels and what they compute with, included by
// reductions_on_host.h once for each instruction level (on_host_levels.h), in a namespace of its
// own: no include guard, and no header of its own, which would be read into that namespace.

// The width of the level's vector registers.
const std::size_t register_bytes = FRACFLOW_ON_HOST_REGISTER_BYTES;

// fminf and fmaxf without a call where their result is the only one possible: where the
// operands differ and neither is NaN, or they are the same float. Elsewhere (a NaN, or zeros
// of both signs) the library's own function decides, as it does in the emulated kernels.
inline bool same_float(float a, float b)
{
    return __float_as_int(a) == __float_as_int(b);
}

inline float exact_fminf(float a, float b)
{
    const float smaller = a < b ? a : b;
    if (__builtin_expect(!(a < b || b < a) && !same_float(a, b), 0)) return fminf(a, b);
    return smaller;
}

inline float exact_fmaxf(float a, float b)
{
    const float larger = a > b ? a : b;
    if (__builtin_expect(!(a < b || b < a) && !same_float(a, b), 0)) return fmaxf(a, b);
    return larger;
}

struct host_min_op {
    float operator()(float a, float b) const { return exact_fminf(a, b); }
};
struct host_max_op {
    float operator()(float a, float b) const { return exact_fmaxf(a, b); }
};

// The stage of distance d of lane 0's butterfly: lane l < d combines its own value with that
// of lane l + d, as the shuffles have it.
template <unsigned int distance, class Op>
inline void butterfly_stage(float* lanes, Op op)
{
    for (unsigned int l = 0; l < distance; ++l) lanes[l] = op(lanes[l], lanes[l + distance]);
}

// Lane 0's value after the five stages over the warp whose 32 values are values(first) on;
// the first stage takes them as they are made.
template <class Op, class Values>
inline float lane_zero_butterfly(const Values& values, unsigned int first, Op op)
{
    float lanes[16];
    for (unsigned int l = 0; l < 16; ++l) lanes[l] = op(values(first + l), values(first + l + 16));
    butterfly_stage<8>(lanes, op);
    butterfly_stage<4>(lanes, op);
    butterfly_stage<2>(lanes, op);
    butterfly_stage<1>(lanes, op);
    return lanes[0];
}

// The values of a warp held in an array.
struct array_values {
    const float* values;
    float operator()(unsigned int k) const { return values[k]; }
};

// A block's result as lane 0 of warp 0 holds it, value by value.
template <class Op, class Values>
inline float block_result_by_values(const Values& values, Op op)
{
    float slots[32];
    for (unsigned int warp = 0; warp < 32; ++warp) {
        slots[warp] = lane_zero_butterfly(values, 32 * warp, op);
    }
    return lane_zero_butterfly(array_values{slots}, 0, op);
}

// Eight lanes of a vector, which the compiler maps onto the processor's vectors whatever their
// width; every lane performs the IEEE operation that its operator names.
typedef float float_lanes __attribute__((vector_size(32)));
typedef int int_lanes __attribute__((vector_size(32)));
typedef unsigned int uint_lanes __attribute__((vector_size(32)));

// Four lanes.
typedef float float_quad __attribute__((vector_size(16)));
typedef int int_quad __attribute__((vector_size(16)));
typedef unsigned int uint_quad __attribute__((vector_size(16)));

// Sixteen lanes: a warp's 32 values in two vectors.
typedef float float_halves __attribute__((vector_size(64)));
typedef int int_halves __attribute__((vector_size(64)));
typedef unsigned int uint_halves __attribute__((vector_size(64)));

// Comparisons, selections and a value in every lane, in vectors of the level's registers
// (register_bytes): those of a vector wider than the registers the compiler runs element by
// element, so they are cut in halves down to the registers' width. Its other operations it cuts
// itself.
template <class V>
struct half_of;
template <>
struct half_of<float_halves> {
    typedef float_lanes type;
};
template <>
struct half_of<int_halves> {
    typedef int_lanes type;
};
template <>
struct half_of<uint_halves> {
    typedef uint_lanes type;
};
template <>
struct half_of<float_lanes> {
    typedef float_quad type;
};
template <>
struct half_of<int_lanes> {
    typedef int_quad type;
};
template <>
struct half_of<uint_lanes> {
    typedef uint_quad type;
};

template <class V, bool fits = (sizeof(V) <= register_bytes)>
struct lanes_in_registers {
    template <class Compare, class Mask>
    static void compare(const V& a, Compare c, const V& b, Mask& m)
    {
        m = c(a, b);
    }
    template <class Mask>
    static void select(const Mask& m, const V& a, const V& b, V& r)
    {
        r = m ? a : b;
    }
    template <class Element>
    static void broadcast(Element x, V& v)
    {
        v = V{} + x;
    }
    // The comparison in the selection itself, where the compiler finds a minimum or maximum.
    static void keep_least(V& a, const V& b) { a = a < b ? a : b; }
    static void keep_most(V& a, const V& b) { a = a > b ? a : b; }
};

template <class V>
struct lanes_in_registers<V, false> {
    typedef typename half_of<V>::type half;

    template <class Compare, class Mask>
    static void compare(const V& a, Compare c, const V& b, Mask& m)
    {
        half a_halves[2], b_halves[2];
        typename half_of<Mask>::type m_halves[2];
        memcpy(a_halves, &a, sizeof a);
        memcpy(b_halves, &b, sizeof b);
        for (int k = 0; k < 2; ++k) lanes_in_registers<half>::compare(a_halves[k], c, b_halves[k], m_halves[k]);
        memcpy(&m, m_halves, sizeof m);
    }
    template <class Mask>
    static void select(const Mask& m, const V& a, const V& b, V& r)
    {
        half a_halves[2], b_halves[2], r_halves[2];
        typename half_of<Mask>::type m_halves[2];
        memcpy(m_halves, &m, sizeof m);
        memcpy(a_halves, &a, sizeof a);
        memcpy(b_halves, &b, sizeof b);
        for (int k = 0; k < 2; ++k) lanes_in_registers<half>::select(m_halves[k], a_halves[k], b_halves[k], r_halves[k]);
        memcpy(&r, r_halves, sizeof r);
    }
    template <class Element>
    static void broadcast(Element x, V& v)
    {
        half halves[2];
        lanes_in_registers<half>::broadcast(x, halves[0]);
        halves[1] = halves[0];
        memcpy(&v, halves, sizeof v);
    }
    static void keep_least(V& a, const V& b) { by_halves(a, b, &lanes_in_registers<half>::keep_least); }
    static void keep_most(V& a, const V& b) { by_halves(a, b, &lanes_in_registers<half>::keep_most); }

private:
    static void by_halves(V& a, const V& b, void (*keep)(half&, const half&))
    {
        half a_halves[2], b_halves[2];
        memcpy(a_halves, &a, sizeof a);
        memcpy(b_halves, &b, sizeof b);
        for (int k = 0; k < 2; ++k) keep(a_halves[k], b_halves[k]);
        memcpy(&a, a_halves, sizeof a);
    }
};

// out = lanes p of a, then lanes p of b, for eight lanes p of sixteen: in one shuffle where the
// registers hold sixteen lanes, else in one of each vector's halves, which the compiler would
// otherwise run element by element.
template <class Halves, bool fits = (sizeof(Halves) <= register_bytes)>
struct shuffles_in_registers {
    template <int... p>
    static void pick_from_each(const Halves& a, const Halves& b, Halves& out)
    {
        out = __builtin_shufflevector(a, b, p..., (p + 16)...);
    }
};

template <class Halves>
struct shuffles_in_registers<Halves, false> {
    template <int... p>
    static void pick_from_each(const Halves& a, const Halves& b, Halves& out)
    {
        typename half_of<Halves>::type a_halves[2], b_halves[2], out_halves[2];
        memcpy(a_halves, &a, sizeof a);
        memcpy(b_halves, &b, sizeof b);
        out_halves[0] = __builtin_shufflevector(a_halves[0], a_halves[1], p...);
        out_halves[1] = __builtin_shufflevector(b_halves[0], b_halves[1], p...);
        memcpy(&out, out_halves, sizeof out);
    }
};

struct less_than {
    template <class V>
    auto operator()(const V& a, const V& b) const -> decltype(a < b) { return a < b; }
};
struct greater_than {
    template <class V>
    auto operator()(const V& a, const V& b) const -> decltype(a > b) { return a > b; }
};
struct at_most {
    template <class V>
    auto operator()(const V& a, const V& b) const -> decltype(a <= b) { return a <= b; }
};
struct at_least {
    template <class V>
    auto operator()(const V& a, const V& b) const -> decltype(a >= b) { return a >= b; }
};
struct equal_to {
    template <class V>
    auto operator()(const V& a, const V& b) const -> decltype(a == b) { return a == b; }
};
struct unequal_to {
    template <class V>
    auto operator()(const V& a, const V& b) const -> decltype(a != b) { return a != b; }
};

// m = c(a, b), lane by lane.
template <class V, class Compare, class Mask>
inline void compare(const V& a, Compare c, const V& b, Mask& m)
{
    lanes_in_registers<V>::compare(a, c, b, m);
}

// a = a < b ? a : b, and a = a > b ? a : b, lane by lane.
template <class V>
inline void keep_least(V& a, const V& b)
{
    lanes_in_registers<V>::keep_least(a, b);
}
template <class V>
inline void keep_most(V& a, const V& b)
{
    lanes_in_registers<V>::keep_most(a, b);
}

// v = x in every lane.
template <class V, class Element>
inline void broadcast(Element x, V& v)
{
    lanes_in_registers<V>::broadcast(x, v);
}

// r = m ? a : b, lane by lane; r may be a or b.
template <class V, class Mask>
inline void select(const Mask& m, const V& a, const V& b, V& r)
{
    lanes_in_registers<V>::select(m, a, b, r);
}

// Lane 0's butterfly sum from its stage of distance 8 on, over that stage's 16 values: the
// last stages on halves of the vector, not lane by lane.
inline float lane_zero_sum_from_sixteen(const float_lanes& low, const float_lanes& high)
{
    const float_lanes eight = low + high;
    const float_quad four = __builtin_shufflevector(eight, eight, 0, 1, 2, 3) +
                            __builtin_shufflevector(eight, eight, 4, 5, 6, 7);
    const float_quad two = four + __builtin_shufflevector(four, four, 2, 3, 2, 3);
    return two[0] + two[1];
}

// Lane 0's butterfly sum over the 32 values of a warp, held eight by eight in order.
inline float lane_zero_sum(const float_lanes (&warp)[4])
{
    return lane_zero_sum_from_sixteen(warp[0] + warp[2], warp[1] + warp[3]);
}

// The four lanes folded into one by op, in two steps over halves of the vector: for operators
// whose result is the same in any order (a bitwise or, the extremes of values without a NaN or
// zeros of both signs). op(a, b) leaves its result in a.
template <class Quad, class Op>
inline auto fold_quad(const Quad& quad, Op op) -> typename std::decay<decltype(quad[0])>::type
{
    Quad four = quad;
    op(four, __builtin_shufflevector(four, four, 2, 3, 2, 3));
    op(four, __builtin_shufflevector(four, four, 1, 1, 1, 1));
    return four[0];
}

// fold_quad over eight lanes.
template <class Lanes, class Op>
inline auto fold_lanes(const Lanes& lanes, Op op) -> typename std::decay<decltype(lanes[0])>::type
{
    auto four = __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3);
    op(four, __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7));
    return fold_quad(four, op);
}

struct lanes_or {
    template <class Lanes>
    void operator()(Lanes& a, const Lanes& b) const { a |= b; }
};

struct lanes_sum {
    template <class Lanes>
    void operator()(Lanes& a, const Lanes& b) const { a = a + b; }
};

// a = a < b ? a : b, and a = a > b ? a : b.
struct lanes_min {
    template <class Lanes>
    void operator()(Lanes& a, const Lanes& b) const { keep_least(a, b); }
};
struct lanes_max {
    template <class Lanes>
    void operator()(Lanes& a, const Lanes& b) const { keep_most(a, b); }
};

// The extremes with a NaN in either operand giving NaN: a = a c b ? a : b, a NaN in a kept.
template <class Compare>
struct lanes_extreme_or_nan {
    template <class Lanes>
    void operator()(Lanes& a, const Lanes& b) const
    {
        decltype(a < b) kept, nan;
        compare(a, Compare(), b, kept);
        compare(a, unequal_to(), a, nan);
        kept |= nan;
        select(kept, a, b, a);
    }
};

typedef lanes_extreme_or_nan<less_than> lanes_min_or_nan;
typedef lanes_extreme_or_nan<greater_than> lanes_max_or_nan;

// Lane w of the result op-folds the sixteen lanes of v[w], by the stages of a butterfly
// (lane l with lane l + 8, then + 4, + 2, + 1) over pairs of vectors: sixteen warps' folds,
// or sixteen shifts', at once.
template <class Halves, class Op>
inline void fold_sixteen(const Halves (&v)[16], Op op, Halves& result)
{
    typedef shuffles_in_registers<Halves> by;
    Halves eights[8], fours[4], twos[2], other;
    for (int i = 0; i < 8; ++i) {
        by::template pick_from_each<0, 1, 2, 3, 4, 5, 6, 7>(v[2 * i], v[2 * i + 1], eights[i]);
        by::template pick_from_each<8, 9, 10, 11, 12, 13, 14, 15>(v[2 * i], v[2 * i + 1], other);
        op(eights[i], other);
    }
    for (int i = 0; i < 4; ++i) {
        by::template pick_from_each<0, 1, 2, 3, 8, 9, 10, 11>(eights[2 * i], eights[2 * i + 1], fours[i]);
        by::template pick_from_each<4, 5, 6, 7, 12, 13, 14, 15>(eights[2 * i], eights[2 * i + 1], other);
        op(fours[i], other);
    }
    for (int i = 0; i < 2; ++i) {
        by::template pick_from_each<0, 1, 4, 5, 8, 9, 12, 13>(fours[2 * i], fours[2 * i + 1], twos[i]);
        by::template pick_from_each<2, 3, 6, 7, 10, 11, 14, 15>(fours[2 * i], fours[2 * i + 1], other);
        op(twos[i], other);
    }
    by::template pick_from_each<0, 2, 4, 6, 8, 10, 12, 14>(twos[0], twos[1], result);
    by::template pick_from_each<1, 3, 5, 7, 9, 11, 13, 15>(twos[0], twos[1], other);
    op(result, other);
}

// The least and the greatest shift of a batch; NaN both where a shift is NaN.
struct shift_extent {
    float lowest = INFINITY, highest = -INFINITY;

    shift_extent() = default;
    explicit shift_extent(const shift_batch& shifts)
    {
        for (int c = 0; c < shifts.count; ++c) {
            const float x = shifts.x[c];
            if (x != x) {
                lowest = highest = x;
                return;
            }
            lowest = x < lowest ? x : lowest;
            highest = x > highest ? x : highest;
        }
    }
};

// Bit 8q + l set where lane l of masks[q] is.
inline unsigned int lane_bits(const int_lanes (&masks)[4])
{
    const int_lanes weights = {1, 2, 4, 8, 16, 32, 64, 128};
    int_lanes weighted = {};
    for (int q = 0; q < 4; ++q) weighted |= masks[q] & (weights << (8 * q));
    return static_cast<unsigned int>(fold_lanes(weighted, lanes_or()));
}

// The two halves of v, lanes 0 to 7 and 8 to 15. (Vectors are passed by reference throughout:
// a vector returned by value would change the ABI of the baseline builds.)
template <class Halves, class Lanes>
inline void split(const Halves& v, Lanes& low, Lanes& high)
{
    low = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
    high = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Lane 0's butterfly sum from its stage of distance 8 on, over that stage's sixteen values in
// one vector.
inline float lane_zero_sum_of_sixteen(const float_halves& sixteen)
{
    float_lanes low, high;
    split(sixteen, low, high);
    return lane_zero_sum_from_sixteen(low, high);
}

// fold_lanes over sixteen lanes.
template <class Halves, class Op>
inline auto fold_halves(const Halves& v, Op op) -> typename std::decay<decltype(v[0])>::type
{
    typedef typename std::decay<decltype(v[0])>::type element;
    typedef element lanes __attribute__((vector_size(32)));
    lanes low, high;
    split(v, low, high);
    op(low, high);
    return fold_lanes(low, op);
}

// captured() of the kernels, in the same order, value by value.
struct captured_values {
    const float* rho;
    const float* t;
    float x;
    float operator()(unsigned int k) const
    {
        float d = t[k] - x;
        d = exact_fmaxf(d, 0.0f);
        return exact_fminf(rho[k], d);
    }
};

// The first stage of the butterfly over captured() of a warp's elements at shift x, rho and t in
// halves of sixteen: lane l + 16's value added to lane l's.
inline void first_butterfly_stage(const float_halves (&rho)[2], const float_halves (&t)[2], float x,
                                  float_halves& sixteen)
{
    const float_halves zero = {};
    float_halves shift;
    broadcast(x, shift);
    float_halves values[2];
    for (int h = 0; h < 2; ++h) {
        const float_halves d = t[h] - shift;
        int_halves positive, below;
        compare(d, greater_than(), zero, positive);
        float_halves kept;
        select(positive, d, zero, kept);
        compare(rho[h], less_than(), kept, below);
        select(below, rho[h], kept, values[h]);
    }
    sixteen = values[0] + values[1];
}

// A warp's butterflies after their first stage, over sixteen shifts at once, in registers of
// sixteen lanes: in narrower ones the shuffles cross registers, and cost more than as many
// butterflies one shift at a time. Below few_pending shifts those cost less anyway.
const bool folds_sixteen_shifts = register_bytes == 64;
const int few_pending = 5;

// The sums of every shift of a batch over one block as the butterflies form them, by vectors:
// sums[c] for shift c, each warp's result from the summary where it knows it, the summary read
// once for all the shifts. A warp that some shift of the batch needs has its elements read
// once, and evaluated for each shift whose result the summary does not know, as the kernel
// does. Where no
// zero of negative sign is about, the extremes of captured() are compare and select, which
// vectors compute sixteen lanes at a time: that is what fmaxf(t - x, 0) and fminf(rho, kept)
// give unless a zero of negative sign meets a positive one, and t - x is -0 only where t is -0
// and x is +0. False, with no sum written, where such a zero is: the block then takes the
// library's functions, one value at a time.
inline bool vector_block_sums(const float* rho, const float* t, const shift_batch& shifts,
                              const shift_extent& extent, const warp_summary& warps,
                              unsigned int first, float* sums)
{
    const float* const rho_block = rho + first;
    const float* const t_block = t + first;
    float_lanes whole_up_to[4], none_above[4], whole_sum[4];
    for (int q = 0; q < 4; ++q) {
        memcpy(&whole_up_to[q], warps.whole_up_to + first / 32 + 8 * q, sizeof whole_up_to[q]);
        memcpy(&none_above[q], warps.none_above + first / 32 + 8 * q, sizeof none_above[q]);
        memcpy(&whole_sum[q], warps.whole_sum + first / 32 + 8 * q, sizeof whole_sum[q]);
    }
    // A block whose every warp gives all of its rho, or nothing, for every shift of the batch:
    // its result for each is the butterfly of the summary's warp sums, or +0. A NaN bound
    // decides nothing.
    float_lanes block_whole_up_to = whole_up_to[0], block_none_above = none_above[0];
    for (int q = 1; q < 4; ++q) {
        lanes_min_or_nan()(block_whole_up_to, whole_up_to[q]);
        lanes_max_or_nan()(block_none_above, none_above[q]);
    }
    const bool all_whole = extent.highest <= fold_lanes(block_whole_up_to, lanes_min_or_nan());
    if (all_whole || extent.lowest > fold_lanes(block_none_above, lanes_max_or_nan())) {
        const float result = all_whole ? lane_zero_sum(whole_sum) : 0.0f;
        for (int c = 0; c < shifts.count; ++c) sums[c] = result;
        return true;
    }
    // Per shift, the slots of the warps the summary knows; those of the warps that any shift
    // needs are then written from their elements.
    float slots[shift_batch::capacity][32];
    unsigned int needed = 0;
    unsigned int unknown_to[shift_batch::capacity];  // per shift, bit w where warp w is unknown
    bool shift_of_positive_zero = false;
    for (int c = 0; c < shifts.count; ++c) {
        const float x = shifts.x[c];
        float_lanes shift;
        broadcast(x, shift);
        int_lanes unknown[4];
        for (int q = 0; q < 4; ++q) {
            int_lanes whole, none;
            compare(shift, at_most(), whole_up_to[q], whole);
            compare(shift, greater_than(), none_above[q], none);
            float_lanes known;
            select(whole, whole_sum[q], float_lanes{}, known);
            memcpy(&slots[c][8 * q], &known, sizeof known);
            unknown[q] = ~(whole | none);
        }
        unknown_to[c] = lane_bits(unknown);
        needed |= unknown_to[c];
        shift_of_positive_zero = shift_of_positive_zero || __float_as_int(x) == 0;
    }
    const float_halves zero = {};
    const int_halves negative_zero = int_halves{} + INT_MIN;
    const int_halves t_may_give_one = int_halves{} - (shift_of_positive_zero ? 1 : 0);
    int_halves negative_zeros = {};
    // Kept a loop: the kernels' options would unroll it all, past the registers.
#pragma GCC unroll 1
    for (; needed != 0; needed &= needed - 1) {
        const unsigned int warp = static_cast<unsigned int>(__builtin_ctz(needed));
        float_halves r[2], s[2];
        for (int h = 0; h < 2; ++h) {
            memcpy(&r[h], rho_block + 32 * warp + 16 * h, sizeof r[h]);
            memcpy(&s[h], t_block + 32 * warp + 16 * h, sizeof s[h]);
            int_halves r_negative_zero, s_negative_zero;
            compare(reinterpret_cast<const int_halves&>(r[h]), equal_to(), negative_zero, r_negative_zero);
            compare(reinterpret_cast<const int_halves&>(s[h]), equal_to(), negative_zero, s_negative_zero);
            negative_zeros |= r_negative_zero | (s_negative_zero & t_may_give_one);
        }
        // The other stages shift by shift, or sixteen shifts at a time where enough are waiting.
        float_halves pending[16];
        int pending_shift[16];
        int waiting = 0;
        const auto finish_pending = [&]() {
            if (waiting < few_pending) {
                for (int k = 0; k < waiting; ++k) slots[pending_shift[k]][warp] = lane_zero_sum_of_sixteen(pending[k]);
            } else {
                for (int k = waiting; k < 16; ++k) pending[k] = zero;
                float_halves sums_of_shifts;
                fold_sixteen(pending, lanes_sum(), sums_of_shifts);
                for (int k = 0; k < waiting; ++k) slots[pending_shift[k]][warp] = sums_of_shifts[k];
            }
            waiting = 0;
        };
#pragma GCC unroll 1
        for (int c = 0; c < shifts.count; ++c) {
            if ((unknown_to[c] >> warp & 1u) == 0) continue;
            if (!folds_sixteen_shifts) {
                float_halves sixteen;
                first_butterfly_stage(r, s, shifts.x[c], sixteen);
                slots[c][warp] = lane_zero_sum_of_sixteen(sixteen);
                continue;
            }
            first_butterfly_stage(r, s, shifts.x[c], pending[waiting]);
            pending_shift[waiting] = c;
            if (++waiting == 16) finish_pending();
        }
        finish_pending();
    }
    if (fold_halves(negative_zeros, lanes_or()) != 0) return false;
    for (int c = 0; c < shifts.count; ++c) {
        float_lanes warp_results[4];
        memcpy(warp_results, slots[c], sizeof warp_results);
        sums[c] = lane_zero_sum(warp_results);
    }
    return true;
}

// summarise_warps' entries of the warps of a block, sixteen elements and sixteen warps at a
// time.
struct warps_summary {
    const float* rho;
    const float* t;
    float* summary;
    int N;

    // Whether summarise_warps leaves the warp's element k unknown.
    static bool outside(const float* rho, const float* t, int k)
    {
        int r_bits, s_bits;
        memcpy(&r_bits, rho + k, sizeof r_bits);
        memcpy(&s_bits, t + k, sizeof s_bits);
        return r_bits < 0 || r_bits >= 0x7f800000 || (s_bits & INT_MAX) >= 0x7f800000 || s_bits == INT_MIN;
    }

    // whole_up_to() of sixteen elements, its step down by the bits: toward -infinity from +0 is
    // -2^-149.
    static void step_down(const float_halves& r, const float_halves& s, float_halves& a)
    {
        const float_halves zero = {};
        const uint_halves a_bits = reinterpret_cast<const uint_halves&>(a);
        int_halves positive, negative, whole;
        compare(a, greater_than(), zero, positive);
        compare(a, less_than(), zero, negative);
        uint_halves below_bits;
        select(negative, a_bits + 1u, uint_halves{} + 0x80000001u, below_bits);
        select(positive, a_bits - 1u, below_bits, below_bits);
        compare(s - a, at_least(), r, whole);
        select(whole, a, reinterpret_cast<const float_halves&>(below_bits), a);
        compare(s - a, at_least(), r, whole);
        select(whole, a, zero - INFINITY, a);
    }

    // Sixteen warps from warp first on, as where every element is known (see survey_block);
    // every bound is stepped down where it needs to be.
    void summarise_sixteen(int first) const
    {
        const int warps = N / 32;
        const float_halves zero = {};
        const float_halves infinity = zero + INFINITY;
        float_halves lowest[16], highest[16], sixteen[16];
        for (int k = 0; k < 16; ++k) {
            const int warp = first + k;
            float_halves r[2];
            lowest[k] = infinity;
            highest[k] = -infinity;
            for (int h = 0; h < 2; ++h) {
                float_halves s;
                memcpy(&r[h], rho + 32 * warp + 16 * h, sizeof r[h]);
                memcpy(&s, t + 32 * warp + 16 * h, sizeof s);
                float_halves a = s - r[h];
                step_down(r[h], s, a);
                int_halves counted;
                compare(r[h], unequal_to(), zero, counted);
                float_halves lower = a, higher = s;
                lanes_min()(lower, lowest[k]);
                lanes_max()(higher, highest[k]);
                select(counted, lower, lowest[k], lowest[k]);
                select(counted, higher, highest[k], highest[k]);
            }
            sixteen[k] = r[0] + r[1];
        }
        // Where every element is known the lanes hold no NaN, and no zero of negative sign: the
        // extremes in any order.
        float_halves whole_up_to, none_above, whole_sum;
        fold_sixteen(lowest, lanes_min(), whole_up_to);
        fold_sixteen(highest, lanes_max(), none_above);
        fold_sixteen(sixteen, lanes_sum(), whole_sum);
        memcpy(summary + first, &whole_up_to, sizeof whole_up_to);
        memcpy(summary + warps + first, &none_above, sizeof none_above);
        memcpy(summary + 2 * warps + first, &whole_sum, sizeof whole_sum);
    }

    // The warps of a block with an element unknown: both bounds NaN.
    void mark_unknown_warps(int first_warp, int count) const
    {
        const int warps = N / 32;
        for (int warp = first_warp; warp < first_warp + count; ++warp) {
            bool unknown = false;
            for (int k = 32 * warp; k < 32 * warp + 32; ++k) unknown = unknown || outside(rho, t, k);
            if (!unknown) continue;
            summary[warp] = NAN;
            summary[warps + warp] = NAN;
        }
    }
};

// Vectors of the level's registers, and the fold of all their lanes (fold_quad).
template <std::size_t bytes>
struct register_vectors;
template <>
struct register_vectors<64> {
    typedef float_halves floats;
    typedef int_halves ints;
    template <class V, class Op>
    static auto fold(const V& v, Op op) -> decltype(fold_halves(v, op)) { return fold_halves(v, op); }
};
template <>
struct register_vectors<32> {
    typedef float_lanes floats;
    typedef int_lanes ints;
    template <class V, class Op>
    static auto fold(const V& v, Op op) -> decltype(fold_lanes(v, op)) { return fold_lanes(v, op); }
};
template <>
struct register_vectors<16> {
    typedef float_quad floats;
    typedef int_quad ints;
    template <class V, class Op>
    static auto fold(const V& v, Op op) -> decltype(fold_quad(v, op)) { return fold_quad(v, op); }
};

// What one pass over a block's elements finds, by vectors of the level's registers: whether
// every element is one that summarise_warps knows (rho from +0 to the largest float, its bits
// from 0 to below infinity's; t finite, its magnitude's bits below infinity's, and not -0),
// and the extremes of t where it holds no NaN and no zero of negative sign: then the
// butterflies' fminf and fmaxf give the one smallest and largest value, whatever the order.
struct block_survey {
    bool all_known;
    bool extremes_by_vectors;
    float largest, smallest;
};

inline block_survey survey_block(const float* rho, const float* t)
{
    typedef register_vectors<register_bytes> registers;
    typedef registers::floats floats;
    typedef registers::ints ints;
    const unsigned int lanes = sizeof(floats) / sizeof(float);
    const ints negative_zero = ints{} + INT_MIN;
    const ints magnitude = ints{} + INT_MAX;
    floats highest = floats{} - INFINITY, lowest = floats{} + INFINITY;
    ints rho_least = ints{} + INT_MAX, rho_most = ints{} + INT_MIN, t_magnitude_most = ints{} + INT_MIN;
    ints t_negative_zero = {};
    for (unsigned int k = 0; k < block_threads; k += lanes) {
        floats r, v;
        memcpy(&r, rho + k, sizeof r);
        memcpy(&v, t + k, sizeof v);
        const ints r_bits = reinterpret_cast<const ints&>(r);
        const ints v_bits = reinterpret_cast<const ints&>(v);
        keep_least(rho_least, r_bits);
        keep_most(rho_most, r_bits);
        keep_most(t_magnitude_most, v_bits & magnitude);
        t_negative_zero |= v_bits == negative_zero;
        keep_most(highest, v);
        keep_least(lowest, v);
    }
    const bool no_negative_zero = registers::fold(t_negative_zero, lanes_or()) == 0;
    const int t_most = registers::fold(t_magnitude_most, lanes_max());
    block_survey survey;
    survey.all_known = no_negative_zero && t_most < 0x7f800000 && registers::fold(rho_least, lanes_min()) >= 0 &&
                       registers::fold(rho_most, lanes_max()) < 0x7f800000;
    survey.extremes_by_vectors = no_negative_zero && t_most <= 0x7f800000;
    survey.largest = registers::fold(highest, lanes_max());
    survey.smallest = registers::fold(lowest, lanes_min());
    return survey;
}

// One field's block of summarise_element: the summary of its warps, and its extremes of t,
// the largest, then the smallest.
inline void summarise_block(const float* rho, const float* t, float* summary, int N, unsigned int block,
                            float* extremes)
{
    const warps_summary w = {rho, t, summary, N};
    const int first = 32 * static_cast<int>(block);
    const float* const block_t = t + block_threads * block;
    const block_survey survey = survey_block(rho + block_threads * block, block_t);
    w.summarise_sixteen(first);
    w.summarise_sixteen(first + 16);
    if (!survey.all_known) w.mark_unknown_warps(first, 32);
    if (survey.extremes_by_vectors) {
        extremes[0] = survey.largest;
        extremes[1] = survey.smallest;
    } else {
        extremes[0] = block_result_by_values(array_values{block_t}, host_max_op());
        extremes[1] = block_result_by_values(array_values{block_t}, host_min_op());
    }
}

// The extremes of a field's blocks into its cells (the minimum, then the maximum) in index
// order, as the compare-and-swap loops leave them: op(block result, cell). extremes_of(b) is
// block b's pair from summarise_block.
template <class Extremes>
inline void combine_extremes(float* cells, unsigned int blocks, const Extremes& extremes_of)
{
    for (unsigned int b = 0; b < blocks; ++b) {
        const float* const result = extremes_of(b);
        cells[1] = host_max_op()(result[0], cells[1]);
        cells[0] = host_min_op()(result[1], cells[0]);
    }
}

// One field's block of sum_element: sums[c] for shift c of the batch, by vectors where no zero
// of negative sign decides, else value by value.
inline void sum_block(const float* rho, const float* t, const shift_batch& shifts, const shift_extent& extent,
                      const warp_summary& warps, unsigned int block, float* sums)
{
    const unsigned int first = block * block_threads;
    if (vector_block_sums(rho, t, shifts, extent, warps, first, sums)) return;
    for (int c = 0; c < shifts.count; ++c) {
        const captured_values values = {rho + first, t + first, shifts.x[c]};
        sums[c] = block_result_by_values(values, sum_op());
    }
}

// Each shift's sum block after block, as the atomic additions form it: sums_of(b) is block b's
// sums from sum_block.
template <class Sums>
inline void add_sums(float* cells, int count, unsigned int blocks, const Sums& sums_of)
{
    // In a copy of the cells, which no result can alias, the shifts' additions go side by side
    // in vectors.
    float running[shift_batch::capacity];
    memcpy(running, cells, sizeof(float) * static_cast<std::size_t>(count));
    for (unsigned int b = 0; b < blocks; ++b) {
        const float* const results = sums_of(b);
        for (int c = 0; c < count; ++c) running[c] = running[c] + results[c];
    }
    memcpy(cells, running, sizeof(float) * static_cast<std::size_t>(count));
}

// The warp summaries of a launch's fields and the extremes of each block, in one task per
// block, the extremes then combined into the cells.
struct fields_summary {
    const float* rho;
    const float* t;
    float* summary;
    int N;
    field_blocks blocks;
    block_results extremes;  // per item the largest, then the smallest

    static void run_block(const void* self, unsigned int item)
    {
        fields_summary& s = *static_cast<fields_summary*>(const_cast<void*>(self));
        const std::size_t f = s.blocks.field(item);
        summarise_block(s.rho + f * s.N, s.t + f * s.N, s.summary + f * warp_summary_floats(s.N), s.N,
                        s.blocks.block(item), s.extremes.of(item));
    }
};

inline bool summarise(dim3 grid, dim3 block, float* rho, float* t, int N, float* summary, float* cells)
{
    if (!launched_as_written(grid, block, N)) return false;
    fields_summary s = {rho, t, summary, N, field_blocks(grid, N), block_results(grid.x, 2)};
    cpu_runtime::parallel_for(grid.x, 3ull * grid.x * block_threads, &fields_summary::run_block, &s);
    for (unsigned int f = 0; f < s.blocks.fields; ++f) {
        combine_extremes(cells + f * search_cells, s.blocks.per_field,
                         [&](unsigned int b) { return s.extremes.of(s.blocks.item(f, b)); });
    }
    return true;
}

// The shifts of a launch's batches, of its fields from the first: the most of one field, all
// together, and each field's extent.
struct batches_shape {
    unsigned int most = 0, all = 0;
    shift_extent extents[most_fields];

    batches_shape(const shift_batches& batches, unsigned int fields)
    {
        for (unsigned int f = 0; f < fields; ++f) {
            const unsigned int count = static_cast<unsigned int>(batches.of[f].count);
            most = std::max(most, count);
            all += count;
            extents[f] = shift_extent(batches.of[f]);
        }
    }
};

// Every shift's sum over a block in one task per block, while the block's values are in the
// cache; each shift's sum then formed as the kernel's atomic additions form it, block after
// block.
struct batch_sums {
    const float* rho;
    const float* t;
    int N;
    const float* summary;
    field_blocks blocks;
    const shift_batches* batches;
    batches_shape shape;
    block_results results;  // per item the sum of each shift of its field

    static void run_block(const void* self, unsigned int item)
    {
        batch_sums& r = *static_cast<batch_sums*>(const_cast<void*>(self));
        const std::size_t f = r.blocks.field(item);
        const warp_summary warps(r.summary + f * warp_summary_floats(r.N), r.N);
        sum_block(r.rho + f * r.N, r.t + f * r.N, r.batches->of[f], r.shape.extents[f], warps, r.blocks.block(item),
                  r.results.of(item));
    }
};

inline bool captured_sums(dim3 grid, dim3 block, float* rho, float* t, int N, shift_batches batches,
                          const float* summary, float* sum_cells)
{
    if (!launched_as_written(grid, block, N)) return false;
    const field_blocks blocks(grid, N);
    const batches_shape shape(batches, blocks.fields);
    batch_sums sums = {rho, t, N, summary, blocks, &batches, shape, block_results(grid.x, shape.most)};
    cpu_runtime::parallel_for(grid.x, 1ull * blocks.per_field * block_threads * shape.all, &batch_sums::run_block, &sums);
    for (unsigned int f = 0; f < blocks.fields; ++f) {
        add_sums(sum_cells + f * search_cells, batches.of[f].count, blocks.per_field,
                 [&](unsigned int b) { return sums.results.of(blocks.item(f, b)); });
    }
    return true;
}
