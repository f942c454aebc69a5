// Pooling throughput per output element, beside the time a memory copy of the input bytes takes
// (x_copy) and, for the fixed-shape and packed kernels, the generic kernel's time on the same
// shape (x_generic: how many times faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_limits.h"
#include "ops/arm/global_pool.h"
#include "ops/arm/pool2d.h"
#include "ops/arm/pool_pack.h"
#include "ops/pool_op.h"
#include "support/ref_pool.h"

namespace {

using zvela::PoolAttr;

// One benchmark. The closures capture their buffers by shared pointer, so a Case keeps its storage
// alive on its own; in_bytes sizes the copy baseline and outputs divides the time.
struct Case {
    std::string name;
    std::function<void()> run;
    std::function<void()> generic;  // the generic kernel on the same shape, when there is one
    size_t in_bytes;
    size_t outputs;
};

// Seven passes of three calls, keeping the mean of the fastest pass: a pass slowed by cold caches
// or by other load loses to a better one and leaves no trace in the result.
double seconds_per_call(const std::function<void()>& f) {
    double best = 1e30;
    for (int rep = 0; rep < 7; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) f();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 3;
        best = std::min(best, s);
    }
    return best;
}

// The clock is read around c.run() alone, so the memory clobber and the loop's own bookkeeping
// stay out of total and of the counters derived from it.
void run_case(benchmark::State& state, const Case& c) {
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        c.run();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::ClobberMemory();
    }
    const double per_call = total / static_cast<double>(state.iterations());
    // copy_rate is in bytes per second, so this is the seconds needed to copy the input once. An
    // x_copy of 2 then means that pooling took twice as long as copying its input.
    const double copy = static_cast<double>(c.in_bytes) / zvb::copy_rate(c.in_bytes);
    state.counters["ns_per_out"] = per_call / static_cast<double>(c.outputs) * 1e9;
    state.counters["copy_ns_per_out"] = copy / static_cast<double>(c.outputs) * 1e9;
    state.counters["x_copy"] = per_call / copy;
    // Both best-of times taken back to back: the machine's load shifts between benchmarks.
    if (c.generic)
        state.counters["x_generic"] = seconds_per_call(c.generic) / seconds_per_call(c.run);
}

// A square window with one stride and the same padding on all sides. Fields not set here stay zero
// from the value initialisation.
PoolAttr window(uint32_t k, uint32_t s, int32_t pad) {
    PoolAttr a{};
    a.kernel_shape[0] = a.kernel_shape[1] = k;
    a.strides[0] = a.strides[1] = s;
    for (int32_t& p : a.pads) p = pad;
    return a;
}

// Storage of one benchmark: input, output, workspace and their records.
struct Buffers {
    // X and Y point into x and y, and view into ws, so these vectors must not be resized once the
    // records are set. Sharing one Buffers by pointer keeps those addresses valid in every
    // closure.
    std::vector<uint8_t> x, y, ws;
    zvela::Tensor X{}, Y{}, view{};
    // Filled by packed_buffers; for a plain case they stay empty.
    zvt::pool::Packed px, py;
};

// 64 channels divide evenly by both 4 and 8, so the packed forms have no leftover channels.
constexpr uint32_t kC = 64, kH = 112, kW = 112;

// Allocates and fills everything the plain layout needs. The fixed generator seed gives the same
// input on every run, which keeps timings comparable between kernels.
std::shared_ptr<Buffers> plain_buffers(uint32_t dtype, uint32_t c, uint32_t h, uint32_t w,
                                       uint32_t oh, uint32_t ow) {
    auto b = std::make_shared<Buffers>();
    const size_t es = zvela::dtype_width(dtype);
    std::mt19937 rng(1);
    b->x.resize(size_t(c) * h * w * es);
    for (size_t i = 0; i < b->x.size(); i += es) {
        if (dtype == zvela::kFloat32) {
            // Floats on a grid of 0.01: a draw of 0 gives -10 and a draw of 2000 gives 10.
            const float v = float(rng() % 2001) * 0.01f - 10.0f;
            std::memcpy(&b->x[i], &v, 4);
        } else {
            b->x[i] = uint8_t(rng());
        }
    }
    b->y.resize(size_t(c) * oh * ow * es);
    // Room for 16 bytes at each position of each channel, with the plane grown by one on every
    // side, plus 4096. For 64 x 112 x 112 that is 64 * 114 * 114 * 16 + 4096 = 13312000 bytes.
    b->ws.resize(size_t(c) * (h + 2) * (w + 2) * 16 + 4096);
    b->X.dtype = b->Y.dtype = static_cast<uint16_t>(dtype);
    b->X.pack = b->Y.pack = 1;
    b->X.shape = zvela::make_shape({1, c, h, w});
    b->Y.shape = zvela::make_shape({1, c, oh, ow});
    // The pointers are taken after the resizes above, since a resize can move the storage.
    b->X.data = b->x.data();
    b->Y.data = b->y.data();
    b->view = zvela::workspace_view(b->ws.data(), int64_t(b->ws.size()));
    return b;
}

// Starts from the plain buffers and packs the same values, so the generic kernel can run on the
// plain copy while the packed kernel runs on px and py. c must be a multiple of pack: 64 channels
// at pack 8 become 8 groups.
std::shared_ptr<Buffers> packed_buffers(uint32_t dtype, uint32_t pack, uint32_t c, uint32_t h,
                                        uint32_t w, uint32_t oh, uint32_t ow) {
    auto b = plain_buffers(dtype, c, h, w, oh, ow);
    b->px = zvt::pool::pack_planes(b->x.data(), dtype, pack, 1, c, h, w);
    b->py = zvt::pool::packed_tensor(dtype, pack, 1, c / pack, oh, ow);
    return b;
}

// The kernel is looked up once here, outside the timed call. The closure holds its own copy of the
// attributes, so the pointer it passes stays valid after the caller's `a` is gone.
std::function<void()> generic_of(const std::shared_ptr<Buffers>& b, uint32_t dtype, uint32_t mode,
                                 const PoolAttr& a, uint32_t c, uint32_t h, uint32_t w) {
    const zvela::GenericPoolKernel* g = zvela::find_generic_pool(dtype, mode);
    return [b, g, a, c, h, w] {
        g->fn(b->x.data(), b->y.data(), 1, int32_t(c), int32_t(h), int32_t(w), &a);
    };
}

// Builds all cases up front, each with its own buffers, so the memory of all of them is held at
// the same time.
std::vector<Case> cases() {
    std::vector<Case> v;
    struct Op {
        const char* name;
        uint32_t mode;
        uint32_t k;
    } ops[] = {{"MaxPool", 0, 3}, {"MaxPool", 0, 2}, {"AveragePool", 1, 3}, {"AveragePool", 1, 2}};
    // A pack of 0 selects the plain layout in the branches below.
    struct Form {
        const char* name;
        uint32_t dtype, pack;
    } forms[] = {{"plain_f32", zvela::kFloat32, 0},
                 {"pack4_f32", zvela::kFloat32, 4},
                 {"pack8_int8", zvela::kInt8, 8}};
    for (const Op& op : ops)
        for (const Form& f : forms) {
            // The 3x3 window gets a padding of 1 and the 2x2 window none. With rounding down both
            // halve the plane: (114 - 3) / 2 + 1 = 56 and (112 - 2) / 2 + 1 = 56.
            const PoolAttr a = window(op.k, 2, op.k == 3 ? 1 : 0);
            const uint32_t oh = uint32_t(zvt::pool::out_extent(kH + 2 * a.pads[0], op.k, 2, false));
            auto b = f.pack ? packed_buffers(f.dtype, f.pack, kC, kH, kW, oh, oh)
                            : plain_buffers(f.dtype, kC, kH, kW, oh, oh);
            const bool max = op.mode == 0;
            std::function<void()> run;
            if (f.pack)
                run = [b, a, max] {
                    // The call gets a copy of the output record, so a change it makes to the
                    // record's fields does not carry over to the next call.
                    zvela::Tensor y = b->py.t;
                    max ? zvela::maxpool_arm(&b->px.t, &y, &b->view, &a)
                        : zvela::averagepool_arm(&b->px.t, &y, &b->view, &a);
                };
            else
                run = [b, a, max] {
                    max ? zvela::maxpool_arm(&b->X, &b->Y, &b->view, &a)
                        : zvela::averagepool_arm(&b->X, &b->Y, &b->view, &a);
                };
            v.push_back({std::string(op.name) + "_" + std::to_string(op.k) + "x" +
                             std::to_string(op.k) + "s2/" + f.name,
                         run, generic_of(b, f.dtype, op.mode, a, kC, kH, kW), b->x.size(),
                         size_t(kC) * oh * oh});
        }
    // Every fixed-shape kernel on its own window over the same planes, no padding.
    for (uint32_t i = 0; i < zvela::kFixedPoolKernelCount; ++i) {
        const zvela::FixedPoolKernel& k = zvela::kFixedPoolKernels[i];
        PoolAttr a{};
        a.kernel_shape[0] = k.kh, a.kernel_shape[1] = k.kw;
        a.strides[0] = k.sh, a.strides[1] = k.sw;
        // Integer division drops a last partial step: a 3-wide window at stride 2 gives (112 - 3)
        // / 2 + 1 = 55 outputs.
        const uint32_t oh = (kH - k.kh) / k.sh + 1, ow = (kW - k.kw) / k.sw + 1;
        auto b = plain_buffers(k.dtype, kC, kH, kW, oh, ow);
        // args holds raw pointers into b, which is why the closure below captures b beside it.
        const zvela::FixedPoolArgs args{b->x.data(), b->y.data(), int32_t(kC),
                                        int32_t(kH), int32_t(kW), int32_t(oh),
                                        int32_t(ow), 0,           0};
        v.push_back({std::string("fixed/") + k.name, [b, args, fn = k.fn] { fn(args); },
                     generic_of(b, k.dtype, k.mode, a, kC, kH, kW), b->x.size(),
                     size_t(kC) * oh * ow});
    }
    // Every packed kernel; the generic max loops and the average loops on a 3x3 stride-2 window.
    for (uint32_t i = 0; i < zvela::kPackPoolKernelCount + zvela::kAvgPackPoolKernelCount; ++i) {
        // One index runs over two tables: the max kernels come first, and the average kernels are
        // reached by subtracting the size of the first table.
        const bool max = i < zvela::kPackPoolKernelCount;
        const zvela::PackPoolKernel& k =
            max ? zvela::kPackPoolKernels[i]
                : zvela::kAvgPackPoolKernels[i - zvela::kPackPoolKernelCount];
        // A zero kernel extent in a table entry means that the entry fixes no size, and its stride
        // is then replaced along with it.
        const uint32_t kh = k.kh ? k.kh : 3, kw = k.kw ? k.kw : 3, sh = k.kh ? k.sh : 2,
                       sw = k.kw ? k.sw : 2;
        PoolAttr a{};
        a.kernel_shape[0] = kh, a.kernel_shape[1] = kw, a.strides[0] = sh, a.strides[1] = sw;
        const uint32_t oh = (kH - kh) / sh + 1, ow = (kW - kw) / sw + 1;
        auto b = packed_buffers(k.dtype, k.pack, kC, kH, kW, oh, ow);
        // Position of each window element relative to the window's first, in elements of a plane
        // kW wide. For 3x3 that is 0, 1, 2, 112, 113, 114, 224, 225, 226.
        auto offsets = std::make_shared<std::vector<int32_t>>();
        for (uint32_t r = 0; r < kh; ++r)
            for (uint32_t q = 0; q < kw; ++q) offsets->push_back(int32_t(r * kW + q));
        zvela::PackPoolArgs args{};
        args.in = static_cast<const uint8_t*>(b->px.t.data);
        args.out = static_cast<uint8_t*>(b->py.t.data);
        // C counts channel groups, not channels: 64 channels at pack 8 give 8.
        args.C = int32_t(kC / k.pack), args.Hp = int32_t(kH), args.Wp = int32_t(kW);
        args.OH = int32_t(oh), args.OW = int32_t(ow);
        args.in_step = zvela::aligned_cstep(kW, kH, b->px.t.elem_size);
        args.out_step = zvela::aligned_cstep(ow, oh, b->py.t.elem_size);
        args.kh = int32_t(kh), args.kw = int32_t(kw), args.sh = int32_t(sh), args.sw = int32_t(sw);
        args.offsets = offsets->data();
        // Without padding no window reaches over an edge, so the full range is the whole output.
        args.full_h = int32_t(oh), args.full_w = int32_t(ow);
        args.top = 0, args.left = 0, args.H = int32_t(kH), args.W = int32_t(kW), args.kind = 3;
        // offsets is captured as well because args.offsets points into that vector.
        v.push_back({std::string("packed/") + k.name, [b, offsets, args, fn = k.fn] { fn(args); },
                     generic_of(b, k.dtype, max ? 0 : 1, a, kC, kH, kW), b->x.size(),
                     size_t(kC) * oh * ow});
    }
    // GlobalAveragePool on 7 x 7 x 1024.
    for (const Form& f : forms) {
        const uint32_t c = 1024;
        auto b = f.pack ? packed_buffers(f.dtype, f.pack, c, 7, 7, 1, 1)
                        : plain_buffers(f.dtype, c, 7, 7, 1, 1);
        std::function<void()> run;
        if (f.pack)
            run = [b] {
                zvela::Tensor y = b->py.t;
                zvela::globalaveragepool_arm(&b->px.t, &y);
            };
        else
            run = [b] { zvela::globalaveragepool_arm(&b->X, &b->Y); };
        // The null generic leaves that closure empty, so run_case reports no x_generic. Each
        // channel yields one value, hence c outputs.
        v.push_back(
            {std::string("GlobalAveragePool_7x7x1024/") + f.name, run, nullptr, b->x.size(), c});
    }
    return v;
}

// Runs during static initialisation, so the cases are registered before main starts. The static
// vector is never changed afterwards, which keeps the captured references to its elements valid.
const bool registered = [] {
    static const std::vector<Case> all = cases();
    for (const Case& c : all)
        benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& s) {
            run_case(s, c);
        })->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
