// The float32 transposed convolution (ConvTranspose) on dense NCHW tensors of rank 3 (N, C, L) or
// 4 (N, C, H, W), image after image on the caller's thread. Two ways of computing:
//  - direct kernels (one group, no dilation, square 3x3 or 4x4 kernels at equal strides 1 or 2,
//    end pads equal to the begin pads and output padding no larger than them): each writes the
//    full, uncropped result of one image, into Y when nothing is cropped, else into a temporary
//    that is cropped into Y;
//  - the column path for everything else: per group one product of the transposed weight with the
//    image into a column matrix, scattered and added into the zeroed output, then the bias.
// Scratch comes from the workspace when it is large enough, else from a heap block released
// before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/conv/deconv_attr.h"
#include "ops/conv/window.h"
#include "zvela_types.h"

namespace zvela {

// A direct kernel computes one image: `in` is a rank-3 view [C, H, W] at the image, `out` a
// rank-3 view [Cout, Ho, Wo] with Ho >= (H - 1) * s + k and Wo >= (W - 1) * s + k; the weight is
// [C][Cout][k][k] (only its data is read), the bias Cout floats or absent (null tensor or data).
// Every output element starts at its bias and takes its terms by fused multiply-adds in the order
// of input channel, input row, input column, as a scatter of each input pixel would add them.
using DeconvKernel = void (*)(const Tensor* in, const Tensor* out, const Tensor* weight,
                              const Tensor* bias);

struct DeconvKernelEntry {
    const char* name;
    DeconvKernel kernel;
    int32_t k;
    int32_t stride;
};

#define ZV_DECONV_KERNEL(fn, k, stride) \
    void fn(const Tensor* in, const Tensor* out, const Tensor* weight, const Tensor* bias);
#include "ops/arm/deconv_kernels.def"
#undef ZV_DECONV_KERNEL

// The table lines, and the kernel for (k, stride) or null.
const DeconvKernelEntry* deconv_kernel_entries(size_t* count);
DeconvKernel deconv_kernel_table(int32_t k, int32_t stride);

// Scratch bytes of the column path: N x (Cout x kh x kw x H x W + C x H x W) x 4, the column
// matrices and image copies of all N images (a rank-3 X has H = 1). Saturates at UINT64_MAX.
uint64_t deconv_workspace_size(const ShapeBlock* y, const ShapeBlock* x, uint32_t kh, uint32_t kw);

// For i < b and j < a, copies the c floats at (j x b + i) x c of src to the next c floats of dst;
// with a = 1 a plain copy of b x c floats.
void deconv_block_transpose(uint32_t a, uint32_t b, uint32_t c, const float* src, float* dst);
// The same with blocks of c bytes.
void deconv_block_transpose_bytes(uint32_t a, uint32_t b, uint64_t c, const void* src, void* dst);

// The sizes of one transposed convolution (a rank-3 input as a 2-D one of height 1), shared by
// the float and the int8 operators.
struct DeconvGeometry : Window2d {
    int64_t N = 0, C = 0, H = 0, W = 0, Cout = 0, oh = 0, ow = 0, group = 1;
    int64_t oph = 0, opw = 0;  // output padding, height and width
};

// Reads the sizes of X (rank 3 or 4), W and Y and the record, checked against each other: 10010
// for another input rank, 10008 for a zero stride or group or a size past 32-bit indexing,
// 10024 or 10025 for a weight or output whose shape disagrees with the input and the record
// (10023 when the record gives no output). Each refusal is logged under `op`.
int deconv_geometry(const Tensor* X, const Tensor* W, const Tensor* Y, const DeconvAttr* a,
                    const char* op, DeconvGeometry* g);

// Answers 0, or a refusal with a log line and Y untouched: 10010 for an input rank other than 3
// or 4; 10001 for an element type other than float32 or a layout other than dense NCHW; 10008
// for a zero stride or group; 10024 or 10025 for a weight, bias or output whose shape disagrees
// with the input and the record (10023 when the record gives no output); 10006 when a needed heap
// block cannot be had.
int deconv_forward(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                   const Tensor* workspace, const DeconvAttr* attr);

// The same checks, then the column path whatever the kernel table holds (the benchmark's and the
// tests' yardstick for the direct kernels).
int deconv_forward_columns(const Tensor* X, const Tensor* W, const Tensor* B, Tensor* Y,
                           const Tensor* workspace, const DeconvAttr* attr);

}  // namespace zvela
