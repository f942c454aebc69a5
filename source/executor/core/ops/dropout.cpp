#include "attr_view.h"
#include "ops/data_movement.h"
#include "registry.h"

namespace zvela {

// A copy in inference use. In training use (three inputs, a non-zero ratio r and a set flag) each
// element is kept with probability 1 - r and scaled by 1 / (1 - r), the others zeroed; the draws
// come from the operator's own generator, so the host's rand() sequence is left alone and a
// non-negative seed makes every pass repeat the same mask.
class Dropout final : public zOperatorAPI {
  public:
    const char* name() const override { return "Dropout"; }

    // Record: i32 seed (a negative seed continues the generator where it stands).
    int init(const NodeDesc* node, Tensor**, int, const zOption*) override {
        AttrView a(node);
        if (!a.require(4, name())) return ZVELA_BAD_ARGUMENT;
        seed_ = a.get<int32_t>(0);
        return 0;
    }

    int infer_shape(TensorDesc** in, int n_in, TensorDesc** out, int n_out, uint64_t*) override {
        if (n_in < 1 || n_out < 1) return ZVELA_WRONG_INPUT_COUNT;
        for (int k = 0; k < n_out && k < 2; ++k) {
            out[k]->shape = in[0]->shape;
            out[k]->values = nullptr;
            out[k]->dtype = k == 0 ? in[0]->dtype : static_cast<uint32_t>(kBool);
        }
        return 0;
    }

    int forward(const NodeDesc* node, Tensor** io, int count, void*, int64_t) override {
        if (!has_io(node, count, 1)) return ZVELA_WRONG_INPUT_COUNT;
        const Tensor* x = io[0];
        Tensor* y = io[node->n_in];
        Tensor* mask = node->n_out == 2 ? io[node->n_in + 1] : nullptr;
        const uint64_t n = tensor_count(x);

        float ratio = 0.0f;
        int8_t training = 0;
        if (node->n_in >= 3) {
            if (const int rc = check_fits(io[1], 4, name())) return rc;
            if (const int rc = check_fits(io[2], 1, name())) return rc;
            std::memcpy(&ratio, io[1]->data, 4);
            std::memcpy(&training, io[2]->data, 1);
        }
        if (ratio == 0.0f || training == 0) {
            const uint64_t w = dtype_width(x->dtype);
            if (w == 0) {
                ZV_ERROR("Dropout: element type {} has no width", x->dtype);
                return ZVELA_NOT_SUPPORTED;
            }
            if (const int rc = check_fits(y, n * w, name())) return rc;
            if (n && y->data != x->data) std::memmove(y->data, x->data, n * w);
            return 0;
        }

        if (x->dtype != kFloat32) {
            ZV_ERROR("Dropout: training needs float32 data, not type {}", x->dtype);
            return ZVELA_NOT_SUPPORTED;
        }
        if (const int rc = check_fits(y, n * 4, name())) return rc;
        if (mask)
            if (const int rc = check_fits(mask, n, name())) return rc;
        if (seed_ >= 0) state_ = static_cast<uint64_t>(seed_);
        const float* d = static_cast<const float*>(x->data);
        float* out = static_cast<float*>(y->data);
        uint8_t* m = mask ? static_cast<uint8_t*>(mask->data) : nullptr;
        const float keep_scale = 1.0f - ratio;
        for (uint64_t i = 0; i < n; ++i) {
            const bool keep = uniform() >= static_cast<double>(ratio);
            if (m) m[i] = keep ? 1 : 0;
            // Without a mask a dropped element keeps its sign, as 0 x d does.
            out[i] = keep ? d[i] / keep_scale : (m ? 0.0f : 0.0f * d[i]);
        }
        return 0;
    }

  private:
    // splitmix64, reduced to 53 bits in [0, 1).
    double uniform() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1p-53;
    }

    int32_t seed_;
    uint64_t state_;
};

ZVELA_REGISTER_OPERATOR(Dropout)

}  // namespace zvela
