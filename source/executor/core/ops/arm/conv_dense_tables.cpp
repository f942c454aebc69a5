/*
 * Expands two .def lists through one macro into the direct and depthwise kernel tables and answers
 * key lookups by a linear scan. Both lookups take their length from the entries functions, so the
 * closing null line is never compared.
 */
#include "ops/arm/conv_dense_kernels.h"

namespace zvela {
namespace {

// The name is the kernel's identifier turned into a string, so it follows a rename.
#define ZV_DENSE_CONV_KERNEL(key, fn, kh, kw, stride) {key, fn, #fn, kh, kw, stride},
// The trailing null line keeps each array non-empty; it is not part of the table.
const DenseConvKernelEntry kDirect[] = {
#include "ops/arm/conv_direct_kernels.def"
    {0, nullptr, nullptr, 0, 0, 0}};
const DenseConvKernelEntry kDepthwise[] = {
#include "ops/arm/conv_dw_kernels.def"
    {0, nullptr, nullptr, 0, 0, 0}};
#undef ZV_DENSE_CONV_KERNEL

DenseConvKernel find(const DenseConvKernelEntry* table, size_t n, int32_t key) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].key == key) return table[i].kernel;
    return nullptr;
}

}  // namespace

// The count leaves out the closing null line, so an empty list gives 0.
const DenseConvKernelEntry* conv_kernel_entries(size_t* count) {
    *count = sizeof(kDirect) / sizeof(kDirect[0]) - 1;
    return kDirect;
}

const DenseConvKernelEntry* dwconv_kernel_entries(size_t* count) {
    *count = sizeof(kDepthwise) / sizeof(kDepthwise[0]) - 1;
    return kDepthwise;
}

DenseConvKernel conv_kernel_table(int32_t key) {
    size_t n;
    const DenseConvKernelEntry* t = conv_kernel_entries(&n);
    return find(t, n, key);
}

DenseConvKernel dwconv_kernel_table(int32_t key) {
    size_t n;
    const DenseConvKernelEntry* t = dwconv_kernel_entries(&n);
    return find(t, n, key);
}

}  // namespace zvela
