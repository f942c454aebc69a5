// Channel-packed float convolution with element pack 1 on input and output as one matrix product
// per image and group: the sgemm core over an im2col matrix (column tiles of 8, 4 and 1, weight
// blocks of 8, 4 and 1 output channels) and its im2col front end for any kernel, dilation and
// stride.
//
// The kernels check nothing: the dispatch has matched the shapes, the weight extent and the
// scratch (the sizes below) before calling.
#pragma once

#include <cstdint>

#include "zvela_types.h"

namespace zvela {

// What one register tile reads and writes: `tile` the slot of its columns (float n x T + c for
// reduction index n), `w` the weight block (float n x L + r), the bias of the block's first
// channel (null: zeros), the output of the block's first channel at the tile's first column,
// `ostep` floats from one output channel to the next and `nn` reduction indices.
struct SgemmPack1TileArgs {
    const float* tile;
    const float* w;
    const float* bias;
    float* out;
    int64_t ostep;
    int32_t nn;
};

struct SgemmPack1Tile {
    const char* name;
    int32_t channels;  // L: output channels of the weight block (8, 4, 1)
    int32_t columns;   // T: columns of the tile (8, 4, 1)
    void (*run)(const SgemmPack1TileArgs&);
};

extern const SgemmPack1Tile kSgemmPack1Tiles[];
extern const int kSgemmPack1TileCount;

// Column tiles (8 wide, one of 4, then single columns) of `size` columns; the same cut gives the
// weight blocks of `size` output channels.
inline int32_t sgemm_pack1_tile_count(int32_t size) { return size / 8 + (size % 8) / 4 + size % 4; }
// The widest tile that occurs: every slot is that wide.
inline int32_t sgemm_pack1_tile_max(int32_t size) { return size >= 8 ? 8 : size >= 4 ? 4 : 1; }

// Bytes of the core's tile buffer, and of the front end's scratch (the im2col matrix, then the
// tile buffer four times the matrix's bytes after the scratch start). Saturating, so a shape out
// of range fails the workspace comparison instead of wrapping.
uint64_t sgemm_pack1_tile_bytes(int64_t size, int64_t maxk, int64_t inch);
uint64_t conv_pack1_im2col_sgemm_scratch(int64_t size, int64_t maxk, int64_t inch);

// Weight block step in elements that the entries read from a group's weight view: the channel
// step of the view (rank 4, from a rank-5 weight: the last two extents on a 16-byte step; rank 3:
// the product of the last two extents); 0 for a view of another rank.
int64_t sgemm_pack1_wstep(const Tensor* weight);

// Sgemm core. `col`: inch channels of maxk rows of `size` floats, channel q at q x cstep_m
// elements of col_es bytes, cstep_m = align_size(size x maxk x col_es, 16) / col_es. `tiles`
// receives the column tiles. Weight blocks `wstep` elements of w_es bytes apart; output channel p
// at p x out_cstep elements of out_es bytes.
void im2col_sgemm_pack1(const float* col, const float* weight, const float* bias, float* out,
                        float* tiles, int32_t size, int32_t maxk, int32_t inch, int32_t col_es,
                        int32_t wstep, int32_t w_es, int32_t outch, int32_t out_cstep,
                        int32_t out_es);

// The front end on the bordered image `in`: geometry width first (the first value of each pair
// runs along the columns). `bias` is the bias data or null.
void conv_pack1_im2col_sgemm(const Tensor* in, const Tensor* out, const Tensor* weight,
                             const float* bias, uint8_t* scratch, int32_t kernel_w,
                             int32_t kernel_h, int32_t dilation_w, int32_t dilation_h,
                             int32_t stride_w, int32_t stride_h);

}  // namespace zvela
