// Candidate records and the score sort of NonMaxSuppression.
#pragma once

#include <cstdint>

namespace zvela {

struct NmsCandidate {
    float score;
    int32_t index;
    uint32_t suppressed;
};

struct NmsCandidateList {
    NmsCandidate* items;
    int32_t count;
};

// False (with the list left empty) when the records cannot be obtained.
bool nms_candidates_alloc(NmsCandidateList* list, int32_t count);
void nms_candidates_free(NmsCandidateList* list);
void nms_swap(NmsCandidateList* list, int32_t a, int32_t b);
void nms_quicksort(NmsCandidateList* list, int32_t lo, int32_t hi);
// Descending by score; equal scores end in the order the partition leaves them.
void nms_sort(NmsCandidateList* list);

}  // namespace zvela
