/*
 * Expands the kernel list into one constant table, giving every entry the same geometry key and
 * dropping the packer column, and returns the table with its entry count.
 */
#include "ops/arm/kernel_ncnn/conv_winograd_pack4.h"

namespace zvela {
namespace {

#define ZV_WINOGRAD_KERNEL(fn, in_pack, out_pack, tile, positions, serves, scratch, packer) \
    {#fn, &fn, kWinogradKey, in_pack, out_pack, tile, positions, &serves, &scratch},
const WinogradKernelEntry kEntries[] = {
#include "ops/arm/kernel_ncnn/conv_winograd_kernels.def"
};
#undef ZV_WINOGRAD_KERNEL

}  // namespace

const WinogradKernelEntry* winograd_kernel_entries(size_t* count) {
    *count = sizeof(kEntries) / sizeof(kEntries[0]);
    return kEntries;
}

}  // namespace zvela
