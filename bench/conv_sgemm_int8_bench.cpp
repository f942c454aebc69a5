// The int8 im2col-sgemm family, single thread: every kernel entry of its list on one image of
// 32 channels to 64 at a 28 x 28 output, and the two general drivers on a 3x3 layer; GOP/s
// (2 x multiply-adds) and the fraction of this core's four-lane float FMA peak measured in the
// same run. Each result is checked once against the naive int32 reference.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_family.h"
#include "bench_limits.h"
#include "ops/arm/conv_arm.h"
#include "ops/arm/conv_sgemm_int8.h"
#include "support/ref_qconv.h"
#include "tensor_helpers.h"

namespace {

using zvela::Tensor;

// Builds int8 convolution calls on seeded random tensors, checks the first result and then times
// repeats on the same buffers. Static initialization registers the rows. An entry row works
// backwards from a fixed output size to its input, packs the weight once and passes a raw
// workspace cursor; a driver row asks the library for the workspace size and passes a view. The
// records only point at vectors local to each runner, and a nonzero status or a mismatch skips the
// row before timing.
Tensor rec(void* data, uint16_t dtype, std::initializer_list<uint32_t> dims, float scale) {
    Tensor t{};
    t.dtype = dtype;
    t.shape = zvela::make_shape(dims);
    t.pack = 1;
    t.elem_size = uint8_t(dtype == zvela::kInt32 ? 4 : 1);
    t.data = data;
    t.scale = scale;
    return t;
}

void rate_counters(benchmark::State& state, double ops) {
    state.counters["GOP/s"] =
        benchmark::Counter(ops * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
    // Runners call this after their timed loop, so the first fma_peak() call, which does the
    // measuring, adds nothing to the measured time.
    state.counters["x_fma_peak"] = benchmark::Counter(
        ops * state.iterations() * 1e-9 / zvb::fma_peak(), benchmark::Counter::kIsRate);
}

constexpr uint32_t kCin = 32, kCout = 64, kOut = 28;

void run_entry(benchmark::State& state, const zvela::ConvSgemmInt8Entry& e) {
    // Inverts the unpadded output extent: a window of 3 at stride 2 needs 27 * 2 + 3 = 57 inputs
    // for 28 outputs.
    const uint32_t H = (kOut - 1) * e.sh + e.kh, W = (kOut - 1) * e.sw + e.kw;
    const uint32_t K = kCin * e.kh * e.kw, P = kOut * kOut;
    std::vector<int8_t> x = zvt::random_ints<int8_t>(size_t(kCin) * H * W, -128, 127, 1);
    std::vector<int8_t> w = zvt::random_ints<int8_t>(size_t(kCout) * K, -128, 127, 2);
    std::vector<int32_t> b = zvt::random_ints<int32_t>(kCout, -5000, 5000, 3);
    std::vector<int8_t> y(size_t(kCout) * P);
    std::vector<int8_t> wpack(size_t(zvela::conv_sgemm_blocks(kCout)) * 8 * K);
    // Room for K * P int8 values, 288 * 784 = 225792 bytes for a 3x3 window, plus 8 * K bytes for
    // each block of the P output positions.
    std::vector<uint8_t> ws(uint64_t(K) * P + uint64_t(zvela::conv_sgemm_blocks(P)) * 8 * K);
    Tensor X = rec(x.data(), zvela::kInt8, {1, kCin, H, W}, 16.0f);
    Tensor Wt = rec(w.data(), zvela::kInt8, {kCout, kCin, uint32_t(e.kh), uint32_t(e.kw)}, 16.0f);
    Tensor B = rec(b.data(), zvela::kInt32, {kCout}, 1.0f);
    Tensor Y = rec(y.data(), zvela::kInt8, {1, kCout, kOut, kOut}, 0.05f);
    Tensor Wp{};
    uint64_t cursor = uint64_t(reinterpret_cast<uintptr_t>(wpack.data())), remaining = wpack.size();
    zvela::conv_sgemm_int8_pack_weight(&Wt, &Wp, &cursor, &remaining);
    auto call = [&] {
        // The kernel receives the cursor and the remaining size by address, so both are reset here
        // to give each call the whole workspace.
        uint64_t c = uint64_t(reinterpret_cast<uintptr_t>(ws.data())), r = ws.size();
        return e.fn(&X, &Y, &Wp, &B, &c, &r, 0, 3);
    };
    // After the strides come unit dilations, four zero pads and a single group.
    const zvt::QConvShape s{1,    int(kCin), int(H), int(W), int(kCout), e.kh, e.kw, e.sh,
                            e.sw, 1,         1,      0,      0,          0,    0,    1};
    // The output is compared only if the call returned 0, and must match exactly, with no
    // tolerance. The kernel takes the pair as 0, 3 and the reference as 3, 0; change them
    // together.
    if (call() != 0 ||
        y != zvt::ref_qconv(s, x.data(), w.data(), b.data(), 3, 0, 16.0f, 16.0f, 0.05f)) {
        state.SkipWithError("the entry failed or differs from the reference");
        return;
    }
    for (auto _ : state) {
        call();
        benchmark::DoNotOptimize(y.data());
    }
    // For a 3x3 window K is 288, so one call counts 2 * 64 * 784 * 288 = 28901376 operations.
    // Weight packing is outside the loop and not timed.
    rate_counters(state, 2.0 * kCout * P * K);
}

// A 3x3, pad 1 layer of two groups through a general driver.
void run_driver(benchmark::State& state, bool per_image) {
    const zvt::QConvShape s{1, 64, 28, 28, 64, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    std::vector<int8_t> x = zvt::random_ints<int8_t>(size_t(64) * 28 * 28, -128, 127, 4);
    // With two groups each filter sees 64 / 2 = 32 input channels, so it holds 32 * 9 = 288
    // weights.
    std::vector<int8_t> w = zvt::random_ints<int8_t>(size_t(64) * 32 * 9, -128, 127, 5);
    std::vector<int32_t> b = zvt::random_ints<int32_t>(64, -5000, 5000, 6);
    std::vector<int8_t> y(size_t(64) * 28 * 28);
    Tensor X = rec(x.data(), zvela::kInt8, {1, 64, 28, 28}, 16.0f);
    Tensor Wt = rec(w.data(), zvela::kInt8, {64, 32, 3, 3}, 16.0f);
    Tensor B = rec(b.data(), zvela::kInt32, {64}, 1.0f);
    Tensor Y = rec(y.data(), zvela::kInt8, {1, 64, 28, 28}, 0.05f);
    const zvela::ConvAttr a = zvt::qconv_attr(s, 4, 3, 0);
    // The size is computed from the tensor records and the attributes, so these must be filled in
    // first.
    std::vector<uint8_t> ws(zvela::conv_sgemm_int8_get_workspace_size(&X, &Y, &a));
    Tensor view = zvela::conv_workspace_view(ws.data(), int64_t(ws.size()));
    auto call = [&] {
        return per_image ? zvela::conv_sgemm_int8_image_gemm(&X, &Wt, &B, &Y, &view, &a)
                         : zvela::conv_sgemm_int8_group_gemm(&X, &Wt, &B, &Y, &view, &a);
    };
    if (call() != 0 ||
        y != zvt::ref_qconv(s, x.data(), w.data(), b.data(), 3, 0, 16.0f, 16.0f, 0.05f)) {
        state.SkipWithError("the driver failed or differs from the reference");
        return;
    }
    for (auto _ : state) {
        call();
        benchmark::DoNotOptimize(y.data());
    }
    // Uses the 32 channels of one group, not all 64; counting 64 would double the reported rate.
    rate_counters(state, 2.0 * 64 * 28 * 28 * 32 * 9);
}

const bool registered = [] {
    // The registered lambdas keep pointers into this list, so it must outlive the benchmark run.
    zvb::register_family("conv_sgemm_int8/entry/", zvela::kConvSgemmInt8Entries,
                         zvela::kConvSgemmInt8EntryCount, run_entry);
    benchmark::RegisterBenchmark("conv_sgemm_int8/driver/group_gemm_3x3_g2_28x28_64",
                                 [](benchmark::State& s) { run_driver(s, false); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("conv_sgemm_int8/driver/image_gemm_3x3_g2_28x28_64",
                                 [](benchmark::State& s) { run_driver(s, true); })
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
