// The executor: tensors laid out over the model's memory plan, one operator per node.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "c_api/zmodel.h"
#include "zvela_types.h"

struct zOption;

struct zExecInst {
    ~zExecInst();

    // Builds everything; a non-zero status means the executor is unusable and must be deleted.
    int construct(const zModel* model, const zOption* option);
    int set_input(int32_t index, const zTensor* t);
    int forward();
    int get_output(int32_t index, zTensor* t) const;
    const zModel* get_model() const { return model; }
    bool is_input_set_fully() const;
    // Runs the shape-inference pass when the cache is empty; the status of the pass.
    int get_output_shape(const std::vector<ShapeBlock>** shapes);

    std::vector<zvela::Tensor> tensors;
    std::vector<zvela::TensorDesc> descs;
    struct FreeBlock {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // Zero-filled from calloc: pages no tensor touches are never made resident.
    std::unique_ptr<uint8_t, FreeBlock> arena;
    std::unique_ptr<uint8_t[]> workspace;
    const zModel* model = nullptr;
    std::vector<zvela::zOperatorAPI*> operators;
    std::vector<zvela::Tensor*> inputs;
    std::vector<zvela::Tensor*> outputs;
    // Bytes behind each output as loaded (the span the load check bounded); an operator may change
    // an output's shape at run time, never its block.
    std::vector<uint64_t> output_block_bytes;
    std::vector<zvela::Tensor*> io;
    std::vector<ShapeBlock> output_shape_cache;
    std::vector<uint8_t> inputs_set;       // a set input owns its block
    std::vector<uint64_t> input_capacity;  // bytes of each owned block, reused while data fit

  private:
    zvela::NodeDesc node_desc(uint32_t k) const;
    int run_shape_pass();
};

namespace zvela {

int create_executor(const zModel* model, const zOption* option, zExecInst** out);

}  // namespace zvela
