// Direct channel-packed float kernels with element-pack-1 input: 3x3 stride 1 into element
// pack 4, and 1x1 stride 1 into element pack 1. Each computes one image of one group, fills
// every output plane (over its whole channel step) with its bias and accumulates into it with
// fused multiply-adds in a fixed order; they check nothing, the dispatch has matched shapes and
// weight extent before calling.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// `in` {1, C_in, outh + 2, outw + 2} pack 1, `out` {1, C_out groups, outh, outw} pack 4. Weight
// channel g (rank 3 dense, rank 4 aligned) holds per input channel 36 floats: per tap
// 3 ky + kx, the four output lanes. `bias_data_ref` is the address of the bias data pointer, or
// null; either null means zero bias. A weight view of another rank prints the engine's message
// and leaves the output alone.
void conv_pack1to4_k3s1(const Tensor* in, const Tensor* out, const Tensor* weight,
                        const void* const* bias_data_ref);

// `in` {1, C_in, outh, outw} pack 1, `out` {1, C_out, outh, outw} pack 1; the weight is the
// dense [C_out][C_in] matrix at the view's data. `scratch` is not used.
void conv_pack1_k1s1(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias,
                     uint8_t* scratch);

}  // namespace zvela
