// Naive pooling references in double precision, and the channel-aligned layouts the packed
// pooling tests and the benchmark pack into (through the Packing kernel) and out of.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "channel_layout.h"
#include "ops/arm/lppool.h"
#include "ops/arm/packing.h"
#include "ops/arm/pool2d.h"
#include "support/tensor_record.h"
#include "zvela_types.h"

namespace zvt {
namespace pool {

struct Window {
    uint32_t kh, kw, sh, sw;
    int32_t top, left, bottom, right;
    bool ceil;
};

// The window fields of a pooling record: PoolAttr and LpPoolAttr name them alike.
template <class Attr>
Attr window_record(const Window& w, uint8_t ceil_byte) {
    Attr a{};
    a.kernel_shape[0] = w.kh;
    a.kernel_shape[1] = w.kw;
    a.strides[0] = w.sh;
    a.strides[1] = w.sw;
    a.pads[0] = w.top;
    a.pads[1] = w.left;
    a.pads[2] = w.bottom;
    a.pads[3] = w.right;
    a.ceil_mode = ceil_byte;
    return a;
}

inline zvela::PoolAttr attr_of(const Window& w, uint8_t ceil_byte = 0, uint8_t rounding = 0) {
    zvela::PoolAttr a = window_record<zvela::PoolAttr>(w, ceil_byte);
    a.rounding_mode = rounding;
    return a;
}

inline zvela::LpPoolAttr lp_attr(int8_t p, const Window& w, uint8_t ceil_byte = 0) {
    zvela::LpPoolAttr a = window_record<zvela::LpPoolAttr>(w, ceil_byte);
    a.p = p;
    return a;
}

// A dense runtime record over a caller's buffer.
inline zvela::Tensor plain(uint32_t dtype, std::vector<uint32_t> dims, void* data) {
    return record(std::move(dims), dtype, 1, 0, 0, data);
}

// Which positions an average divides by: those inside the input, or the window clipped to the
// padded extent (padding counted).
enum class Divisor { kInput, kPadded };

// Output extent of the shared output-shape rule.
inline int32_t out_extent(int32_t padded, uint32_t k, uint32_t s, bool ceil) {
    const int32_t d = padded - static_cast<int32_t>(k);
    if (d < 0) return 0;
    return (ceil ? static_cast<int32_t>(std::ceil(static_cast<float>(d) / s))
                 : d / static_cast<int32_t>(s)) +
           1;
}

struct Result {
    int32_t OH = 0, OW = 0;
    std::vector<double> v;
    std::vector<char> empty;  // windows without an input position
};

// x holds N x C dense planes of H x W.
template <class T>
Result reference(const std::vector<T>& x, int N, int C, int H, int W, const Window& w, bool max,
                 Divisor div = Divisor::kInput) {
    Result r;
    r.OH = out_extent(H + w.top + w.bottom, w.kh, w.sh, w.ceil);
    r.OW = out_extent(W + w.left + w.right, w.kw, w.sw, w.ceil);
    for (int q = 0; q < N * C; ++q)
        for (int i = 0; i < r.OH; ++i)
            for (int j = 0; j < r.OW; ++j) {
                const int hs = i * static_cast<int>(w.sh) - w.top;
                const int ws = j * static_cast<int>(w.sw) - w.left;
                double acc = max ? -INFINITY : 0.0;
                int n = 0;
                for (int y = hs; y < hs + static_cast<int>(w.kh); ++y)
                    for (int z = ws; z < ws + static_cast<int>(w.kw); ++z) {
                        if (y < 0 || y >= H || z < 0 || z >= W) continue;
                        const double v = x[(static_cast<size_t>(q) * H + y) * W + z];
                        acc = max ? std::max(acc, v) : acc + v;
                        ++n;
                    }
                if (!max && n) {
                    int d = n;
                    if (div == Divisor::kPadded) {
                        const int h1 = std::min(hs + static_cast<int>(w.kh), H + w.bottom);
                        const int w1 = std::min(ws + static_cast<int>(w.kw), W + w.right);
                        d = (h1 - std::max(hs, -w.top)) * (w1 - std::max(ws, -w.left));
                    }
                    acc /= d;
                }
                r.v.push_back(n ? acc : 0.0);
                r.empty.push_back(n == 0);
            }
    return r;
}

// |v|^p summed over the in-input positions, then the 1/p-th power.
template <class T>
Result lp_reference(const std::vector<T>& x, int N, int C, int H, int W, const Window& w, int p) {
    Result r;
    r.OH = out_extent(H + w.top + w.bottom, w.kh, w.sh, w.ceil);
    r.OW = out_extent(W + w.left + w.right, w.kw, w.sw, w.ceil);
    for (int q = 0; q < N * C; ++q)
        for (int i = 0; i < r.OH; ++i)
            for (int j = 0; j < r.OW; ++j) {
                double s = 0;
                for (int y = i * static_cast<int>(w.sh) - w.top;
                     y < i * static_cast<int>(w.sh) - w.top + static_cast<int>(w.kh); ++y)
                    for (int z = j * static_cast<int>(w.sw) - w.left;
                         z < j * static_cast<int>(w.sw) - w.left + static_cast<int>(w.kw); ++z)
                        if (y >= 0 && y < H && z >= 0 && z < W)
                            s += std::pow(std::fabs(double(x[(size_t(q) * H + y) * W + z])), p);
                r.v.push_back(std::pow(s, 1.0 / p));
                r.empty.push_back(0);
            }
    return r;
}

// Rounding of a double mean the way each int8 average path rounds its float mean.
inline int8_t round_half_away(double v) {
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    return static_cast<int8_t>(std::clamp(r, -128.0, 127.0));
}
inline int8_t round_half_even(double v) {
    return static_cast<int8_t>(std::clamp(std::nearbyint(v), -128.0, 127.0));
}
inline int8_t round_floor_half(double v) {
    return static_cast<int8_t>(std::clamp(std::floor(v + 0.5), -128.0, 127.0));
}
// The plain kernel: mode 3 half to even, 4 floor(v + 0.5), others half away from zero.
inline int8_t round_plain(double v, uint8_t mode) {
    return mode == 3 ? round_half_even(v) : mode == 4 ? round_floor_half(v) : round_half_away(v);
}
// The packed kernels: mode 0 half away from zero, every other mode half to even.
inline int8_t round_packed(double v, uint8_t mode) {
    return mode == 0 ? round_half_away(v) : round_half_even(v);
}

// A channel-aligned rank-4 tensor owning its storage.
struct Packed {
    zvela::Tensor t{};
    std::vector<uint8_t> buf;
};

inline Packed packed_tensor(uint32_t dtype, uint32_t pack, uint32_t n, uint32_t groups, uint32_t h,
                            uint32_t w) {
    Packed p;
    p.t.dtype = static_cast<uint16_t>(dtype);
    p.t.name = "packed";
    p.t.shape.rank = 4;
    p.t.shape.dims[0] = n;
    p.t.shape.dims[1] = groups;
    p.t.shape.dims[2] = h;
    p.t.shape.dims[3] = w;
    p.t.pack = static_cast<uint8_t>(pack);
    p.t.elem_size = static_cast<uint8_t>(zvela::dtype_width(dtype) * pack);
    p.t.aligned = 1;
    const uint64_t step = zvela::aligned_cstep(w, h, p.t.elem_size);
    p.buf.assign(static_cast<size_t>(n) * groups * step * p.t.elem_size + 64, 0);
    p.t.data = p.buf.data();
    return p;
}

// Dense (N, C, H, W) values of `es` bytes into channel-aligned storage of the given pack: each
// plane to its aligned step (pack 1), then through the Packing kernel for packs 4 and 8.
inline Packed pack_planes(const void* dense, uint32_t dtype, uint32_t pack, uint32_t n, uint32_t c,
                          uint32_t h, uint32_t w) {
    const size_t es = zvela::dtype_width(dtype);
    Packed one = packed_tensor(dtype, 1, n, c, h, w);
    const uint64_t step = zvela::aligned_cstep(w, h, es);
    for (uint32_t q = 0; q < n * c; ++q)
        std::memcpy(one.buf.data() + q * step * es,
                    static_cast<const uint8_t*>(dense) + static_cast<size_t>(q) * h * w * es,
                    static_cast<size_t>(h) * w * es);
    if (pack == 1) return one;
    Packed out = packed_tensor(dtype, pack, n, c / pack, h, w);
    if (zvela::packing_arm(&one.t, &out.t) != 0) out.buf.clear();
    return out;
}

// The reverse of pack_planes, from a packed tensor whose dims hold its pooled size.
template <class T>
std::vector<T> unpack_planes(const zvela::Tensor& t) {
    const uint32_t n = t.shape.dims[0], c = t.shape.dims[1] * t.pack, h = t.shape.dims[2],
                   w = t.shape.dims[3];
    Packed one = packed_tensor(t.dtype, 1, n, c, h, w);
    if (t.pack != 1 && zvela::packing_arm(&t, &one.t) != 0) return {};
    const zvela::Tensor& src = t.pack == 1 ? t : one.t;
    const uint64_t step = zvela::aligned_cstep(w, h, sizeof(T));
    std::vector<T> v(static_cast<size_t>(n) * c * h * w);
    for (uint32_t q = 0; q < n * c; ++q)
        std::memcpy(v.data() + static_cast<size_t>(q) * h * w,
                    static_cast<const uint8_t*>(src.data) + q * step * sizeof(T),
                    static_cast<size_t>(h) * w * sizeof(T));
    return v;
}

}  // namespace pool
}  // namespace zvt
