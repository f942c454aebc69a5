/*
 * Converts a tensor's elements between numeric types. A source and target type pair is resolved
 * once to a fully typed loop, which then runs over the whole buffer without further type tests.
 * The output's type and capacity are checked before anything is written.
 */
#include "ops/arm/cast.h"

#include "log.h"
#include "ops/arm/element_convert.h"
#include "tensor_helpers.h"

namespace zvela {
namespace {

template <class S, class D>
void convert_all(const void* in, void* out, int64_t n) {
    const S* s = static_cast<const S*>(in);
    D* d = static_cast<D*>(out);
    for (int64_t i = 0; i < n; ++i) d[i] = convert<S, D>(s[i]);
}

using Converter = void (*)(const void*, void*, int64_t);

Converter converter(uint32_t src, uint32_t dst) {
    Converter c = nullptr;
    // The visitor arguments matter only for their types. c stays null unless both visits call
    // back.
    visit_numeric(src, [&](auto s) {
        visit_numeric(dst, [&](auto d) { c = convert_all<decltype(s), decltype(d)>; });
    });
    return c;
}

}  // namespace

int cast_arm(const Tensor* in, Tensor* out, int64_t to) {
    if (to != static_cast<int64_t>(out->dtype)) {
        ZV_FATAL("to type must same as output");
        return ZVELA_BAD_ARGUMENT;
    }
    const int64_t count = static_cast<int64_t>(shape_count(&in->shape));
    // An empty input succeeds even when its type has no converter.
    if (count < 1) return 0;
    const Converter conv = converter(in->dtype, out->dtype);
    if (!conv) {
        // Probing with float32 as the target shows whether the source type alone is supported,
        // which selects the message.
        const bool source_ok = converter(in->dtype, kFloat32) != nullptr;
        if (in->dtype == kFloat16 || (source_ok && out->dtype == kFloat16))
            ZV_FATAL("do not support Float16!");
        else
            ZV_FATAL("do not support this type!");
        return ZVELA_NOT_SUPPORTED;
    }
    if (static_cast<uint64_t>(count) > tensor_count(out)) {
        ZV_ERROR("Cast: output {} holds {} elements, {} needed", out->name, tensor_count(out),
                 count);
        return ZVELA_SHAPE_DISAGREES;
    }
    conv(in->data, out->data, count);
    return 0;
}

}  // namespace zvela
