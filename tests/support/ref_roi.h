// Scalar references for the detection operators: NonMaxSuppression (greedy selection over a
// plain recursive descending Lomuto sort, which fixes the order of equal scores), RoiAlign and
// MaxRoiPool, one output element at a time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zvt {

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
    if (i0 <= 0.0f || i1 <= 0.0f) return false;
    const float inter = i0 * i1;
    const float area_a = (A[1] - A[0]) * (A[3] - A[2]);
    const float uni = std::fmaf(B[1] - B[0], B[3] - B[2], area_a) - inter;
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
                if (!(cand.score > c.score)) continue;
                bool drop = false;
                for (const Cand& q : kept)
                    drop =
                        drop || overlaps_more(&c.box_data[(size_t(b) * c.boxes + q.index) * 4],
                                              &c.box_data[(size_t(b) * c.boxes + cand.index) * 4],
                                              c.centre, c.iou);
                if (!drop) kept.push_back(cand);
            }
            for (size_t i = 0; i < kept.size() && int64_t(i) < c.max_output; ++i) {
                out.push_back(b);
                out.push_back(k);
                out.push_back(kept[i].index);
            }
        }
    return out;
}

}  // namespace zvt
