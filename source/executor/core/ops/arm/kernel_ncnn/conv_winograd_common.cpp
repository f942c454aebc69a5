#include "ops/arm/kernel_ncnn/conv_winograd_common.h"

#include "border.h"
#include "log.h"
#include "zvela_asr.h"

namespace zvela {
namespace wino {

int check_scratch(const char* kernel, const uint8_t* scratch, uint64_t have, uint64_t need) {
    if (need == 0) return 0;
    if (!scratch || have < need) {
        SPDLOG_CRITICAL(
            "Conv: {} needs {} scratch bytes after the padded image, the workspace "
            "leaves {}",
            kernel, need, scratch ? have : 0);
        return ZVELA_BAD_ARGUMENT;
    }
    return 0;
}

WeightView weight_view(const Tensor* w) {
    WeightView v;
    if (!w) return v;
    const uint64_t es = stored_element_bytes(w);
    const uint32_t* d = w->shape.dims;
    v.base = static_cast<const uint8_t*>(w->data);
    if (w->shape.rank == 4) {
        v.channels = d[1];
        v.rows = d[2];
        v.row_bytes = uint64_t(d[3]) * es;
        v.cstep_bytes = aligned_cstep(d[2], d[3], es) * es;
    } else {
        v.channels = d[0];
        v.rows = d[1];
        v.row_bytes = uint64_t(d[2]) * es;
        v.cstep_bytes = mul_sat(d[1], d[2], es);
    }
    return v;
}

int check_weight(const char* kernel, const WeightView& v, uint64_t channels, uint64_t rows,
                 uint64_t row_floats) {
    if (channels == 0) return 0;
    if (!v.base || v.channels < channels || v.rows < rows ||
        v.row_bytes < mul_sat(row_floats, sizeof(float))) {
        ZV_ERROR(
            "Conv: {} reads {} weight channels of {} rows of {} floats; the weight view holds "
            "{} channels of {} rows of {} bytes",
            kernel, channels, rows, row_floats, v.channels, v.rows, v.row_bytes);
        return ZVELA_BAD_ARGUMENT;
    }
    return 0;
}

void border_input(const Tensor* input, uint8_t* dst, int64_t Hb, int64_t Wb) {
    Tensor bordered = *input;
    bordered.data = dst;
    const int32_t bottom = int32_t(Hb - int64_t(input->shape.dims[2]));
    const int32_t right = int32_t(Wb - int64_t(input->shape.dims[3]));
    copy_make_border(input, &bordered, 0, bottom, 0, right, kBorderConstant, 0.0f);
}

void transform_input63(const float* bordered, int64_t cin, int64_t Wb, const Grid& g,
                       float* transformed) {
    transform_input<8>(
        bordered, cin, Wb, g, [](auto& r, auto& o) { f63(r, o); }, transformed);
}

}  // namespace wino
}  // namespace zvela
