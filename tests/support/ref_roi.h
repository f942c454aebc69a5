// Scalar references for the detection operators: NonMaxSuppression (greedy selection over a
// plain recursive descending Lomuto sort, which fixes the order of equal scores), RoiAlign and
// MaxRoiPool, one output element at a time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt {

// Computes expected outputs with plain loops that append to a flat vector, so the loop nesting is
// the output layout. For suppression, ref_nms gathers the scores of one batch and class, lomuto
// orders them, and overlaps_more tests each candidate against the boxes already kept. The two
// pooling functions stand alone and walk region, channel, row and column. Inputs are indexed
// without bounds checks, so array sizes must agree with the counts passed in.
struct NmsCase {
    uint32_t batches, classes, boxes;
    std::vector<float> box_data, scores;
    bool centre = false;
    int32_t max_output = 2147483647;
    float iou = 0.0f, score = 0.0f;
};

namespace ref_roi_detail {

struct Cand {
    float score;
    int32_t index;
};

// Both ends are inclusive, so an empty list arrives as hi = -1 and returns at once. Equal scores
// do not keep their input order: three equal scores with indices 0, 1, 2 come out as 2, 0, 1.
// Changing the pivot or the strict comparison changes which of two tied boxes survives.
inline void lomuto(std::vector<Cand>& v, int lo, int hi) {
    if (lo >= hi) return;
    const float pivot = v[size_t(hi)].score;
    int store = lo;
    for (int j = lo; j < hi; ++j)
        if (v[size_t(j)].score > pivot) std::swap(v[size_t(j)], v[size_t(store++)]);
    std::swap(v[size_t(store)], v[size_t(hi)]);
    lomuto(v, lo, store - 1);
    lomuto(v, store + 1, hi);
}

// Writes low and high along one axis, then low and high along the other. The centre form takes two
// centres then two sizes; the corner form accepts opposite corners in either order.
inline void edges(const float* e, bool centre, float out[4]) {
    if (centre) {
        out[0] = std::fmaf(e[2], -0.5f, e[0]);
        out[1] = std::fmaf(e[2], 0.5f, e[0]);
        out[2] = std::fmaf(e[3], -0.5f, e[1]);
        out[3] = std::fmaf(e[3], 0.5f, e[1]);
    } else {
        out[0] = std::min(e[1], e[3]);
        out[1] = std::max(e[1], e[3]);
        out[2] = std::min(e[0], e[2]);
        out[3] = std::max(e[0], e[2]);
    }
}

inline bool overlaps_more(const float* a, const float* b, bool centre, float thr) {
    float A[4], B[4];
    edges(a, centre, A);
    edges(b, centre, B);
    const float i0 = std::min(A[1], B[1]) - std::max(A[0], B[0]);
    const float i1 = std::min(A[3], B[3]) - std::max(A[2], B[2]);
    // Touching boxes do not count as overlapping. Past this point both boxes have positive
    // extents, so the union is not a division by zero.
    if (i0 <= 0.0f || i1 <= 0.0f) return false;
    const float inter = i0 * i1;
    const float area_a = (A[1] - A[0]) * (A[3] - A[2]);
    // Only the second box's area is fused into the sum, so swapping the arguments can change the
    // last bit.
    const float uni = std::fmaf(B[1] - B[0], B[3] - B[2], area_a) - inter;
    // Corner boxes 0,0,2,2 and 0,1,2,3 share 2 of a union of 4 + 4 - 2 = 6, so they overlap more
    // than 0.3 but not 0.5.
    return inter / uni > thr;
}

}  // namespace ref_roi_detail

// The selected triples, in output order.
inline std::vector<int64_t> ref_nms(const NmsCase& c) {
    using namespace ref_roi_detail;
    std::vector<int64_t> out;
    for (uint32_t b = 0; b < c.batches; ++b)
        for (uint32_t k = 0; k < c.classes; ++k) {
            std::vector<Cand> v;
            for (uint32_t i = 0; i < c.boxes; ++i)
                v.push_back({c.scores[(size_t(b) * c.classes + k) * c.boxes + i], int32_t(i)});
            lomuto(v, 0, int(v.size()) - 1);
            std::vector<Cand> kept;
            for (const Cand& cand : v) {
                // A score equal to the threshold is left out, as is NaN.
                if (!(cand.score > c.score)) continue;
                bool drop = false;
                for (const Cand& q : kept)
                    drop =
                        drop || overlaps_more(&c.box_data[(size_t(b) * c.boxes + q.index) * 4],
                                              &c.box_data[(size_t(b) * c.boxes + cand.index) * 4],
                                              c.centre, c.iou);
                if (!drop) kept.push_back(cand);
            }
            // Cutting after the full selection gives the same boxes as stopping early, because
            // later candidates cannot alter earlier choices. A limit of zero or less yields
            // nothing.
            for (size_t i = 0; i < kept.size() && int64_t(i) < c.max_output; ++i) {
                out.push_back(b);
                out.push_back(k);
                out.push_back(kept[i].index);
            }
        }
    return out;
}

// RoiAlign in double: bins of the scaled region (at least one cell wide), grid points at the
// bin's cell centres, bilinear samples clamped to the border and 0 beyond one cell outside.
inline std::vector<float> ref_roi_align(const std::vector<float>& x, uint32_t C, uint32_t H,
                                        uint32_t W, const std::vector<float>& rois,
                                        const std::vector<int64_t>& batch, uint32_t R, uint32_t oh,
                                        uint32_t ow, int32_t ratio, float scale) {
    std::vector<float> y;
    auto sample = [&](const float* p, double sy, double sx) {
        // With H = 4, a row of 4.0 is clamped to 3, while 4.1 gives 0.
        if (sy < -1.0 || sy > H || sx < -1.0 || sx > W) return 0.0;
        sy = std::min(std::max(sy, 0.0), double(H - 1));
        sx = std::min(std::max(sx, 0.0), double(W - 1));
        // Truncation equals floor here because the clamp removed negatives.
        const int y0 = int(sy), x0 = int(sx);
        const int y1 = std::min(y0 + 1, int(H) - 1), x1 = std::min(x0 + 1, int(W) - 1);
        const double ly = sy - y0, lx = sx - x0;
        return p[y0 * W + x0] * (1 - ly) * (1 - lx) + p[y0 * W + x1] * (1 - ly) * lx +
               p[y1 * W + x0] * ly * (1 - lx) + p[y1 * W + x1] * ly * lx;
    };
    for (uint32_t r = 0; r < R; ++r) {
        const float* b = &rois[r * 4];
        const double x1 = double(b[0]) * scale, y1 = double(b[1]) * scale;
        const double rw = std::max(double(b[2]) * scale - x1, 1.0);
        const double rh = std::max(double(b[3]) * scale - y1, 1.0);
        const double bw = rw / ow, bh = rh / oh;
        // With no fixed ratio, a scaled height of 10 over 4 bins gives bh = 2.5 and 3 sample rows.
        // The minimum region size of 1 keeps this count at least 1.
        const int gh = ratio > 0 ? ratio : int(std::ceil(bh)),
                  gw = ratio > 0 ? ratio : int(std::ceil(bw));
        for (uint32_t c = 0; c < C; ++c) {
            const float* p = &x[(size_t(batch[r]) * C + c) * H * W];
            for (uint32_t ph = 0; ph < oh; ++ph)
                for (uint32_t pw = 0; pw < ow; ++pw) {
                    double sum = 0;
                    for (int iy = 0; iy < gh; ++iy)
                        for (int ix = 0; ix < gw; ++ix)
                            sum += sample(p, y1 + ph * bh + (iy + 0.5) * bh / gh,
                                          x1 + pw * bw + (ix + 0.5) * bw / gw);
                    // Samples that returned 0 outside the image still count in the divisor.
                    y.push_back(float(sum / (gh * gw)));
                }
        }
    }
    return y;
}

// MaxRoiPool: regions rounded half away from zero to cells, float bin edges.
inline std::vector<float> ref_max_roi_pool(const std::vector<float>& x, uint32_t C, uint32_t H,
                                           uint32_t W, const std::vector<float>& rois, uint32_t R,
                                           uint32_t PH, uint32_t PW, float scale) {
    std::vector<float> y;
    for (uint32_t r = 0; r < R; ++r) {
        const float* v = &rois[r * 5];
        const int b = int(v[0]);
        const int sw = int(std::round(v[1] * scale)), sh = int(std::round(v[2] * scale));
        const int ew = int(std::round(v[3] * scale)), eh = int(std::round(v[4] * scale));
        // The end cell is inclusive, hence the + 1. Cells 2 to 6 in 2 bins give a width of 2.5 and
        // the half-open ranges 2 to 5 and 4 to 7, so neighbouring bins can share a cell.
        const float bw = float(ew - sw + 1) / float(PW), bh = float(eh - sh + 1) / float(PH);
        auto clampi = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
        for (uint32_t c = 0; c < C; ++c) {
            const float* p = &x[(size_t(b) * C + c) * H * W];
            for (uint32_t ph = 0; ph < PH; ++ph)
                for (uint32_t pw = 0; pw < PW; ++pw) {
                    const int h0 = clampi(int(std::floor(float(ph) * bh)) + sh, int(H));
                    const int h1 = clampi(int(std::ceil(float(ph + 1) * bh)) + sh, int(H));
                    const int w0 = clampi(int(std::floor(float(pw) * bw)) + sw, int(W));
                    const int w1 = clampi(int(std::ceil(float(pw + 1) * bw)) + sw, int(W));
                    // The first cell sets the maximum whatever its sign, so an all-negative bin
                    // keeps its true maximum; a bin clamped to nothing yields 0.
                    bool any = false;
                    float m = 0.0f;
                    for (int h = h0; h < h1; ++h)
                        for (int w = w0; w < w1; ++w) {
                            const float e = p[h * W + w];
                            if (!any || e > m) m = e;
                            any = true;
                        }
                    y.push_back(m);
                }
        }
    }
    return y;
}

}  // namespace zvt
