// Throughput of the broadcast arithmetic paths, in elements per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "ops/arm/arith_arm.h"
#include "tensor_helpers.h"

namespace {

// Each benchmark gives run two shapes and a kernel; run broadcasts the shapes to size the output,
// fills both operands with constants and times repeated calls on the same buffers. Tensor records
// only point into the vectors, which must outlive them.
zvela::Tensor f32_tensor(std::vector<float>& data, std::initializer_list<uint32_t> dims) {
    zvela::Tensor t{};
    t.dtype = zvela::kFloat32;
    t.shape = zvela::make_shape(dims);
    t.data = data.data();
    return t;
}

void run(benchmark::State& state, std::initializer_list<uint32_t> da,
         std::initializer_list<uint32_t> db,
         int (*op)(const zvela::Tensor*, const zvela::Tensor*, zvela::Tensor*)) {
    zvela::ShapeBlock sa = zvela::make_shape(da), sb = zvela::make_shape(db), so{};
    zvela::broadcast_shape(&sa, &sb, &so);
    std::vector<float> a(zvela::shape_count(&sa), 1.5f), b(zvela::shape_count(&sb), 0.5f),
        y(zvela::shape_count(&so));
    zvela::Tensor ta = f32_tensor(a, da), tb = f32_tensor(b, db), ty = f32_tensor(y, {});
    // The record was built with empty dims; it takes the broadcast shape here, matching the
    // element count y was sized with.
    ty.shape = so;
    for (auto _ : state) {
        op(&ta, &tb, &ty);
        benchmark::DoNotOptimize(y.data());
    }
    // Counts output elements, not inputs: {64, 1} with {1, 1024} reads 64 and 1024 values but
    // scores 65536 per call.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(y.size()));
}

void BM_MulSame(benchmark::State& s) { run(s, {64, 1024}, {64, 1024}, zvela::mul_arm); }
void BM_MulRow(benchmark::State& s) { run(s, {64, 1024}, {1024}, zvela::mul_arm); }
void BM_SubRowSplat(benchmark::State& s) { run(s, {64, 1024}, {64, 1}, zvela::sub_arm); }
void BM_SubSplitAxis(benchmark::State& s) { run(s, {64, 1, 1024}, {64, 16, 1024}, zvela::sub_arm); }
void BM_DivGeneric(benchmark::State& s) { run(s, {64, 1}, {1, 1024}, zvela::div_arm); }

BENCHMARK(BM_MulSame);
BENCHMARK(BM_MulRow);
BENCHMARK(BM_SubRowSplat);
BENCHMARK(BM_SubSplitAxis);
BENCHMARK(BM_DivGeneric);

}  // namespace
