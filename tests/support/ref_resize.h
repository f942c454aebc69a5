// Scalar references for Resize: the coordinate, rounding and interpolation formulas evaluated one
// output element at a time in the stated float/double steps, and a per-element model of the
// fixed-point int8 bilinear rules (positions computed directly, not accumulated).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt {

// Inputs of the float path, where each output index becomes a fractional source position through
// coordinate. Mode 0 then rounds that position to one sample, mode 1 blends two taps per axis, and
// any other mode blends four taps per axis with cubic weights. Dims are rank 3 with a single
// spatial axis, or rank 4, and planes do not mix. The int8 model further down takes bare dims and
// uses none of these helpers or modes.
struct ResizeCase {
    std::vector<uint32_t> in_dims, out_dims;
    std::vector<float> scales;  // empty: out / in per axis
    uint32_t cmode = 0, mode = 0, nmode = 0;
    float cubic_a = -0.75f;
};

namespace ref_resize_detail {

// Saturates before the cast because converting an out-of-range or NaN double to int32 is undefined
// in C++. NaN becomes 0.
inline int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

// Maps output index j to a source position that may fall outside [0, in - 1]; callers clamp
// afterwards. With in 4, out 8 and s 2, case 0 sends j = 0 to -0.25 and j = 7 to 3.25, while case
// 2 sends j = 7 to exactly 3.
inline float coordinate(uint32_t cmode, int32_t j, int32_t in, int32_t out, float s) {
    const int32_t a = 0, b = out;  // region of every axis
    switch (cmode) {
        case 1:
            if (out <= 1) return 0.0f;
            [[fallthrough]];
        case 0: {
            const double x = (static_cast<double>(static_cast<float>(j)) + 0.5) / s - 0.5;
            return static_cast<float>(x);
        }
        case 2: {
            // A single output would divide by out - 1 = 0 below.
            if (out == 1) return 0.0f;
            float num = static_cast<float>(in - 1) * static_cast<float>(j);
            return num / static_cast<float>(out - 1);
        }
        case 3:
            return static_cast<float>(j) / s;
        default: {
            if (out > 1) {
                float v = static_cast<float>(b - a) * static_cast<float>(j);
                v = v * static_cast<float>(in - 1);
                v = v / static_cast<float>(out - 1);
                return v + static_cast<float>(a * (in - 1));
            }
            return static_cast<float>((a + b) * 0.5 * (in - 1));
        }
    }
}

// The modes differ on halves and direction: 2.5 gives 2 in mode 0 and 3 in mode 1, and -0.5 gives
// -1 in both. The result can still be outside the axis, so it goes through clampi before indexing.
inline int32_t round_nearest(uint32_t nmode, float v) {
    switch (nmode) {
        case 0: {
            // Halves go down.
            const double f = std::floor(static_cast<double>(v));
            if (static_cast<double>(v) - f == 0.5) return to_i32(f);
            return to_i32(std::round(static_cast<double>(v)));
        }
        case 1:
            return to_i32(std::round(static_cast<double>(v)));
        case 2:
            return to_i32(std::floor(static_cast<double>(v)));
        default:
            return to_i32(std::ceil(static_cast<double>(v)));
    }
}

// The 64-bit argument lets the cubic path add tap offsets to a saturated int32 without overflow. L
// must be at least 1, since 0 would yield index -1.
inline int32_t clampi(int64_t v, int32_t L) { return v < 0 ? 0 : (v >= L ? L - 1 : int32_t(v)); }

// Inside the axis, f = 1.75 gives taps 1 and 2 with weight 0.75. Outside it both taps are the same
// edge sample, and w keeps the overshoot: f = -0.25 blends 1.25 and -0.25 times that sample, which
// is the sample itself up to float rounding.
inline void linear_taps(float f, int32_t L, int32_t* i0, int32_t* i1, float* w) {
    if (f < 0.0f) {
        *i0 = *i1 = 0;
        *w = f;
    } else if (f > static_cast<float>(L - 1)) {
        *i0 = *i1 = L - 1;
        *w = f - static_cast<float>(L - 1);
    } else {
        *i0 = static_cast<int32_t>(f);
        *i1 = *i0 + 1 > L - 1 ? L - 1 : *i0 + 1;
        *w = f - static_cast<float>(*i0);
    }
}

// Piecewise cubic in the distance |d|, zero from 2 onwards. With A = -0.75, distance 0.5 weighs
// 0.59375 and 1.5 weighs -0.09375, so four taps around a midpoint sum to 1. The mix of float
// coefficients and double powers determines the last bits.
inline float cubic_weight(float d, float A) {
    const double u = std::fabs(static_cast<double>(d));
    if (u <= 1.0) {
        const float a2 = A + 2.0f, a3 = A + 3.0f;
        return static_cast<float>(std::fma(a2, u * u * u, -(a3 * (u * u))) + 1.0);
    }
    if (u < 2.0) {
        const float a5 = 5.0f * A, a8u = 8.0f * A * static_cast<float>(u), a4 = 4.0f * A;
        return static_cast<float>(std::fma(A, u * u * u, -(a5 * (u * u))) + a8u - a4);
    }
    return 0.0f;
}

}  // namespace ref_resize_detail

inline std::vector<float> ref_resize_f32(const ResizeCase& c, const std::vector<float>& x) {
    using namespace ref_resize_detail;
    const size_t r = c.in_dims.size();
    std::vector<float> s(r);
    // Scales given by the caller are used as they are, even when they differ from out / in; the
    // derived ones are divided in double and rounded once to float.
    for (size_t i = 0; i < r; ++i)
        s[i] = c.scales.empty() ? static_cast<float>(double(c.out_dims[i]) / double(c.in_dims[i]))
                                : c.scales[i];
    // Rank 3 is treated as rank 4 with a height of one that keeps its index.
    const bool r3 = r == 3;
    const int32_t ih = r3 ? 1 : int32_t(c.in_dims[2]), iw = int32_t(c.in_dims[r - 1]);
    const int32_t oh = r3 ? 1 : int32_t(c.out_dims[2]), ow = int32_t(c.out_dims[r - 1]);
    const float sh = r3 ? 1.0f : s[2], sw = s[r - 1];
    // N and C are taken from the output dims but also step through the input planes, so both must
    // match in in_dims.
    const size_t planes = size_t(c.out_dims[0]) * c.out_dims[1];
    std::vector<float> y;
    for (size_t p = 0; p < planes; ++p) {
        const float* X = x.data() + p * size_t(ih) * iw;
        auto at = [&](int32_t yy, int32_t xx) { return X[size_t(yy) * iw + xx]; };
        for (int32_t oy = 0; oy < oh; ++oy) {
            const float fy = r3 ? 0.0f : coordinate(c.cmode, oy, ih, oh, sh);
            for (int32_t ox = 0; ox < ow; ++ox) {
                const float fx = coordinate(c.cmode, ox, iw, ow, sw);
                float v = 0.0f;
                if (c.mode == 0) {
                    const int32_t ny = r3 ? 0 : clampi(round_nearest(c.nmode, fy), ih);
                    v = at(ny, clampi(round_nearest(c.nmode, fx), iw));
                } else if (c.mode == 1 && r3) {
                    int32_t x0, x1;
                    float w;
                    linear_taps(fx, iw, &x0, &x1, &w);
                    // Only the second product is rounded on its own; the first is fused into the
                    // sum.
                    v = std::fmaf(at(0, x0), 1.0f - w, w * at(0, x1));
                } else if (c.mode == 1) {
                    int32_t y0, y1, x0, x1;
                    float wy, wx;
                    linear_taps(fy, ih, &y0, &y1, &wy);
                    linear_taps(fx, iw, &x0, &x1, &wx);
                    const float w00 = (1.0f - wy) * (1.0f - wx), w01 = (1.0f - wy) * wx;
                    const float w10 = (1.0f - wx) * wy, w11 = wx * wy;
                    // The order of the four terms is part of the result: the top-right product is
                    // rounded first and the others are fused onto it one by one.
                    v = w01 * at(y0, x1);
                    v = std::fmaf(at(y0, x0), w00, v);
                    v = std::fmaf(at(y1, x0), w10, v);
                    v = std::fmaf(at(y1, x1), w11, v);
                } else {
                    // Floor, not truncation, keeps tx and ty non-negative for positions below
                    // zero. The taps run from one before the floor to two after it, so tx = 0.25
                    // gives distances 1.25, 0.25, 0.75 and 1.75. For rank 3, ty is 0 and every row
                    // index clamps to the only row.
                    const int32_t iy = to_i32(std::floor(fy)), ix = to_i32(std::floor(fx));
                    const float ty = fy - float(iy), tx = fx - float(ix);
                    const float dy[4] = {ty + 1.0f, ty, 1.0f - ty, 2.0f - ty};
                    const float dx[4] = {tx + 1.0f, tx, 1.0f - tx, 2.0f - tx};
                    for (int cc = 0; cc < 4; ++cc)
                        for (int rr = 0; rr < 4; ++rr) {
                            const float w =
                                cubic_weight(dx[cc], c.cubic_a) * cubic_weight(dy[rr], c.cubic_a);
                            // Clamping the index repeats the edge sample for taps beyond the
                            // border, without renormalising the weights.
                            v = std::fmaf(w,
                                          at(clampi(int64_t(iy) - 1 + rr, ih),
                                             clampi(int64_t(ix) - 1 + cc, iw)),
                                          v);
                        }
                }
                y.push_back(v);
            }
        }
    }
    return y;
}

// Fixed-point int8 model, dims (N, C, H, W) -> (N, C, OH, OW).
inline std::vector<int8_t> ref_resize_int8(const std::vector<uint32_t>& in,
                                           const std::vector<uint32_t>& out,
                                           const std::vector<int8_t>& x) {
    const int64_t N = in[0], C = in[1], ih = in[2], iw = in[3], oh = out[2], ow = out[3];
    std::vector<int8_t> y(size_t(N * C * oh * ow), 0);
    // Works on codes shifted to 0..255, so the integer halvings below round down rather than
    // towards zero.
    auto u = [](int8_t v) { return int32_t(v) + 128; };
    if (oh == ih && ow == iw) return x;
    // Doubling both axes takes a separate averaging rule; doubling only one uses the general path.
    const bool twice = oh == 2 * ih && ow == 2 * iw;
    // Source step per output as 32.32 fixed point, rounded to nearest: 4 to 16 gives 2^30, a
    // quarter.
    auto step = [](int64_t li, int64_t lo) {
        return ((uint64_t(li) << 32) + uint64_t(lo / 2)) / uint64_t(lo);
    };
    for (int64_t p = 0; p < N * C; ++p) {
        const int8_t* X = x.data() + p * ih * iw;
        int8_t* Y = y.data() + p * oh * ow;
        for (int64_t oy = 0; oy < oh; ++oy)
            for (int64_t ox = 0; ox < ow; ++ox) {
                int32_t r;
                if (twice) {
                    // Even rows use one source row twice and odd rows average two neighbours. The
                    // last row is odd and would read past the plane, so it repeats the one before:
                    // with ih = 3, row 5 becomes 4 and reads row 2. Columns follow the same rule.
                    const int64_t ry = oy == oh - 1 ? oh - 2 : oy;
                    const int64_t jx = ox == ow - 1 ? ow - 2 : ox;
                    const int8_t* A = X + (ry / 2) * iw;
                    const int8_t* B = X + (ry / 2 + ry % 2) * iw;
                    const int64_t c0 = jx / 2, c1 = (jx + 1) / 2;
                    // Columns from T on round the final halving up, earlier ones down. With iw =
                    // 6, T is 8, so row averages 10 and 11 give 10 at column 7 and 11 at column 8.
                    const int64_t T = ((iw - 1) / 4) * 8;
                    const int32_t hA = (u(A[c0]) + u(A[c1])) / 2;
                    const int32_t hB = (u(B[c0]) + u(B[c1])) / 2;
                    r = (hA + hB + (jx >= T ? 1 : 0)) / 2;
                } else {
                    // The added 2^24 is half a unit of the 7-bit row weight taken below, so that
                    // weight rounds to nearest; 65536 does the same for the 15-bit column weight.
                    // Positions are o * in / out with no half-pixel shift.
                    const uint64_t py = (uint64_t(1) << 24) + uint64_t(oy) * step(ih, oh);
                    const uint64_t px = uint64_t(ox) * step(iw, ow) + 65536;
                    int64_t iy = int64_t(py >> 32), ix = int64_t(px >> 32);
                    int32_t wy = int32_t((py & 0xffffffffu) >> 25);
                    int32_t wx = int32_t((px & 0xffffffffu) >> 17);
                    // At or past the last sample the weight is dropped, leaving the edge value
                    // alone.
                    if (iy >= ih - 1) iy = ih - 1, wy = 0;
                    if (ix >= iw - 1) ix = iw - 1, wx = 0;
                    const int64_t iy2 = iy + 1 < ih ? iy + 1 : iy;
                    const int64_t ix2 = ix + 1 < iw ? ix + 1 : ix;
                    // Vertical blend first, kept at 128 times the code: 10 and 20 with wy = 64
                    // give 1920, which is 15 * 128.
                    const int32_t a = u(X[iy * iw + ix]) * (128 - wy) + u(X[iy2 * iw + ix]) * wy;
                    const int32_t b = u(X[iy * iw + ix2]) * (128 - wy) + u(X[iy2 * iw + ix2]) * wy;
                    // Adds (b - a) * wx / 32768, rounded. The difference is at most 255 * 128 =
                    // 32640, so the doubled product plus the rounding term still fits in int32.
                    const int32_t v = a + ((((b - a) * wx) * 2 + 32768) >> 16);
                    r = (v + 64) >> 7;
                    r = r < 0 ? 0 : (r > 255 ? 255 : r);
                }
                Y[oy * ow + ox] = int8_t(r - 128);
            }
    }
    return y;
}

}  // namespace zvt
