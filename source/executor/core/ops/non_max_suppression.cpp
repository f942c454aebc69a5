// NonMaxSuppression: per batch and class, boxes by descending score, dropping every box that
// overlaps a better kept box by more than the IoU threshold; writes (batch, class, box) int64
// triples and marks the unused rest of the output with -1.
#include "ops/non_max_suppression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "attr_view.h"
#include "log.h"
#include "registry.h"
#include "tensor_helpers.h"

namespace zvela {

// A count of zero or less succeeds with a null, empty list, so callers need no special case for
// it. The records come back uninitialised and must be filled before sorting. The count is set
// last, so a failed allocation leaves a list that loops skip and that can still be freed.
bool nms_candidates_alloc(NmsCandidateList* list, int32_t count) {
    list->items = nullptr;
    list->count = 0;
    if (count <= 0) return true;
    list->items = new (std::nothrow) NmsCandidate[static_cast<size_t>(count)];
    if (list->items == nullptr) return false;
    list->count = count;
    return true;
}

// Deleting a null pointer does nothing, so an empty list is accepted, and the reset makes a second
// call on the same list harmless.
void nms_candidates_free(NmsCandidateList* list) {
    delete[] list->items;
    list->items = nullptr;
    list->count = 0;
}

// Exchanges score and index but leaves the suppressed flags at their positions. Sorting must
// therefore happen while all flags are equal, before suppress() sets any of them.
void nms_swap(NmsCandidateList* list, int32_t a, int32_t b) {
    if (a == b) return;
    NmsCandidate& x = list->items[a];
    NmsCandidate& y = list->items[b];
    std::swap(x.score, y.score);
    std::swap(x.index, y.index);
}

// Lomuto partition, descending. The smaller side is sorted by recursion and the larger one by
// the loop, so the depth stays logarithmic; the sides are disjoint, so the result is the same
// as sorting the left side first.
void nms_quicksort(NmsCandidateList* list, int32_t lo, int32_t hi) {
    while (lo < hi) {
        // With scores {0.2, 0.9, 0.5} the pivot is 0.5: 0.9 moves to the front and store becomes
        // 1, then the last swap puts the pivot there, giving {0.9, 0.5, 0.2}. Position store is
        // then final and belongs to neither side.
        const float pivot = list->items[hi].score;
        int32_t store = lo;
        for (int32_t j = lo; j < hi; ++j) {
            // The strict comparison leaves scores equal to the pivot on its right.
            if (list->items[j].score > pivot) {
                nms_swap(list, j, store);
                ++store;
            }
        }
        nms_swap(list, store, hi);
        if (store - lo < hi - store) {
            nms_quicksort(list, lo, store - 1);
            lo = store + 1;
        } else {
            nms_quicksort(list, store + 1, hi);
            hi = store - 1;
        }
    }
}

// An empty list gives hi = -1, so the loop never starts and the null items pointer is not read.
void nms_sort(NmsCandidateList* list) { nms_quicksort(list, 0, list->count - 1); }

namespace {

// Low and high edge of a box on two axes. Which axis comes first differs between the two box
// formats, which is harmless because both boxes of a comparison use the same format.
struct Edges {
    float lo0, hi0, lo1, hi1;
};

// In centre form the record is two centres and then two sizes: {10, 20, 4, 6} gives 8..12 and
// 17..23. Otherwise it is two opposite corners in either order, which min and max sort out: {5, 1,
// 2, 7} gives 1..7 and 2..5.
inline Edges box_edges(const float* e, bool centre) {
    if (centre)
        return {std::fmaf(e[2], -0.5f, e[0]), std::fmaf(e[2], 0.5f, e[0]),
                std::fmaf(e[3], -0.5f, e[1]), std::fmaf(e[3], 0.5f, e[1])};
    return {std::min(e[1], e[3]), std::max(e[1], e[3]), std::min(e[0], e[2]), std::max(e[0], e[2])};
}

// On failure *v is left untouched, so the value the caller put there beforehand serves as the
// default.
bool first_f32(const Tensor* t, float* v) {
    if (t->dtype != kFloat32 || t->data == nullptr || tensor_count(t) < 1) return false;
    std::memcpy(v, t->data, 4);
    return true;
}

bool first_i32(const Tensor* t, int32_t* v) {
    if (t->data == nullptr || tensor_count(t) < 1 || dtype_size(t->dtype) < 4) return false;
    std::memcpy(v, t->data, 4);  // the low half of an int64 count
    return true;
}

// Ranks are tested before the dimensions they give meaning to. Forward relies on this check for
// its indexing of boxes and scores by the same batch and box numbers.
int check_inputs(const Tensor* boxes, const Tensor* scores) {
    if (boxes->shape.rank != 3 || boxes->shape.dims[2] != 4) {
        ZV_ERROR("NonMaxSuppression: boxes must be (batches, boxes, 4)");
        return ZVELA_BAD_INFER_INPUT;
    }
    if (scores->shape.rank != 3 || scores->shape.dims[0] != boxes->shape.dims[0] ||
        scores->shape.dims[2] != boxes->shape.dims[1]) {
        ZV_ERROR("NonMaxSuppression: scores must be (batches, classes, boxes) of the boxes");
        return ZVELA_BAD_INFER_INPUT;
    }
    // Forward keeps these dimensions in int32 variables, so larger ones are refused before the
    // casts.
    for (int i = 0; i < 3; ++i) {
        if (scores->shape.dims[i] > INT32_MAX || boxes->shape.dims[i] > INT32_MAX) {
            ZV_ERROR("NonMaxSuppression: dimension too large");
            return ZVELA_BAD_INFER_INPUT;
        }
    }
    return 0;
}

}  // namespace

class NonMaxSuppression final : public zOperatorAPI {
  public:
    const char* name() const override { return "NonMaxSuppression"; }

    int init(const NodeDesc* node, Tensor**, int count, const zOption*) override {
        // The output is found at io[n_in], directly after the inputs, hence at least n_in + 1
        // tensors.
        if (node->n_in < 2 || node->n_out < 1 || count < node->n_in + 1) {
            ZV_ERROR("NonMaxSuppression: node has {} inputs and {} outputs", node->n_in,
                     node->n_out);
            return ZVELA_WRONG_INPUT_COUNT;
        }
        return AttrView(node).require(1, name()) ? 0 : ZVELA_BAD_ARGUMENT;
    }

    // (batches x classes x min(max_output, boxes), 3) int64; max_output is the box count when
    // its value is not known.
    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 2 || n_out < 1) return ZVELA_SHAPE_DISAGREES;
        const ShapeBlock& b = in[0]->shape;
        const ShapeBlock& s = in[1]->shape;
        if (b.rank != 3 || s.rank != 3 || b.dims[0] != s.dims[0] || b.dims[2] != 4)
            return ZVELA_BAD_INFER_INPUT;
        // No class can keep more boxes than exist, so the box count is the upper bound. With 2
        // batches, 3 classes, 100 boxes and a published limit of 10 the output is 60 x 3; a
        // negative limit counts as 0.
        int64_t per_class = b.dims[1];
        if (n_in >= 3 && in[2]->values) {
            const int64_t m = in[2]->values[0];
            per_class = std::max<int64_t>(0, std::min(m, per_class));
        }
        const uint64_t rows = uint64_t(b.dims[0]) * s.dims[1] * uint64_t(per_class);
        if (rows > UINT32_MAX) return ZVELA_BAD_INFER_INPUT;
        out[0]->shape = ShapeBlock{};
        out[0]->shape.rank = 2;
        out[0]->shape.dims[0] = static_cast<uint32_t>(rows);
        out[0]->shape.dims[1] = 3;
        out[0]->dtype = kInt64;
        out[0]->values = nullptr;
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int, void*, int64_t) override {
        const AttrView attrs(node);
        if (!attrs.require(1, name())) return ZVELA_BAD_ARGUMENT;
        const bool centre = attrs.get<int8_t>(0) != 0;
        const Tensor* boxes = io[0];
        const Tensor* scores = io[1];
        Tensor* Y = io[node->n_in];
        if (boxes->dtype != kFloat32 || scores->dtype != kFloat32 || Y->dtype != kInt64) {
            ZV_ERROR("NonMaxSuppression: needs float32 boxes and scores and an int64 output");
            return ZVELA_NOT_SUPPORTED;
        }
        int rc = check_inputs(boxes, scores);
        if (rc != 0) return rc;

        // These defaults hold when an input is absent or cannot be read: no limit per class,
        // suppression at any positive overlap, and only scores above zero kept.
        int32_t max_output = INT32_MAX;
        float iou_threshold = 0.0f, score_threshold = 0.0f;
        if (node->n_in >= 3) first_i32(io[2], &max_output);
        if (node->n_in >= 4) first_f32(io[3], &iou_threshold);
        if (node->n_in == 5) first_f32(io[4], &score_threshold);

        const int32_t batches = static_cast<int32_t>(boxes->shape.dims[0]);
        const int32_t classes = static_cast<int32_t>(scores->shape.dims[1]);
        const int32_t n = static_cast<int32_t>(boxes->shape.dims[1]);
        int64_t* out = static_cast<int64_t*>(Y->data);
        // Capacity and written count rows of three values. The row counter runs on across all
        // classes and batches, so rows are packed without gaps between them.
        const uint64_t capacity = tensor_count(Y) / 3;
        uint64_t written = 0;
        const float* box_data = static_cast<const float*>(boxes->data);
        const float* score_data = static_cast<const float*>(scores->data);

        // The break on a failed allocation leaves only the class loop; the rc test here ends the
        // batch loop as well.
        for (int32_t b = 0; b < batches && rc == 0; ++b) {
            const float* bx = box_data + static_cast<int64_t>(b) * n * 4;
            for (int32_t c = 0; c < classes; ++c) {
                NmsCandidateList list;
                if (!nms_candidates_alloc(&list, n)) {
                    SPDLOG_CRITICAL("NonMaxSuppression: cannot allocate {} candidates", n);
                    rc = ZVELA_BAD_ARGUMENT;
                    break;
                }
                // Scores are laid out batch, class, box: batch 1, class 2 of 3 with 100 boxes
                // starts at (1 * 3 + 2) * 100 = 500.
                const float* sc = score_data + (static_cast<int64_t>(b) * classes + c) * n;
                // The index keeps the box number through the sort, and the zero clears the flag
                // that suppress() relies on.
                for (int32_t i = 0; i < n; ++i) list.items[i] = {sc[i], i, 0};
                nms_sort(&list);
                suppress(&list, bx, centre, iou_threshold, score_threshold);
                int32_t k = 0;
                // The list is in descending order, so stopping at max_output keeps the best boxes.
                // Applying the limit after suppression changes nothing, since a box can only
                // suppress those behind it.
                for (int32_t p = 0; p < n; ++p) {
                    const NmsCandidate& cand = list.items[p];
                    // The negated comparison also drops a NaN score, and a score equal to the
                    // threshold is not kept.
                    if (cand.suppressed || !(cand.score > score_threshold) || k >= max_output)
                        continue;
                    ++k;
                    // A full output drops further rows instead of writing past its end.
                    if (written < capacity) {
                        out[written * 3] = b;
                        out[written * 3 + 1] = c;
                        out[written * 3 + 2] = cand.index;
                        ++written;
                    }
                }
                nms_candidates_free(&list);
            }
        }
        if (rc != 0) return rc;
        // Unused rows read as no detection rather than stale data.
        const uint64_t total = tensor_count(Y);
        for (uint64_t i = written * 3; i < total; ++i) out[i] = -1;
        return 0;
    }

    void release() override {}

  private:
    // Needs a list already sorted by descending score: each surviving box marks the later ones
    // that overlap it too much. A box that is itself suppressed is skipped, so it cannot remove
    // others.
    static void suppress(NmsCandidateList* list, const float* boxes, bool centre, float iou_thr,
                         float score_thr) {
        const int32_t n = list->count;
        for (int32_t p = 0; p + 1 < n; ++p) {
            const NmsCandidate& a = list->items[p];
            if (a.suppressed || !(a.score > score_thr)) continue;
            const Edges A = box_edges(boxes + static_cast<int64_t>(a.index) * 4, centre);
            const float area_a = (A.hi0 - A.lo0) * (A.hi1 - A.lo1);
            for (int32_t q = p + 1; q < n; ++q) {
                NmsCandidate& bc = list->items[q];
                if (bc.suppressed || !(bc.score > score_thr)) continue;
                const Edges B = box_edges(boxes + static_cast<int64_t>(bc.index) * 4, centre);
                const float i0 = std::min(A.hi0, B.hi0) - std::max(A.lo0, B.lo0);
                // Boxes that are apart or merely touch on one axis share no area and never
                // suppress each other, whatever the threshold.
                if (i0 <= 0.0f) continue;
                const float i1 = std::min(A.hi1, B.hi1) - std::max(A.lo1, B.lo1);
                if (i1 <= 0.0f) continue;
                const float inter = i0 * i1;
                // Union is both areas minus the shared part. Boxes 0..2 x 0..2 and 1..3 x 0..2
                // share 2 of 4 + 4 - 2 = 6, a ratio of about 0.33: suppressed at a threshold of
                // 0.3, kept at 0.5. A ratio equal to the threshold is kept.
                const float uni = std::fmaf(B.hi0 - B.lo0, B.hi1 - B.lo1, area_a) - inter;
                if (inter / uni > iou_thr) bc.suppressed = 1;
            }
        }
    }
};

ZVELA_REGISTER_OPERATOR(NonMaxSuppression)

}  // namespace zvela
