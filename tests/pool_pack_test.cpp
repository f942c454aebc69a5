// Channel-packed MaxPool and AveragePool: a random tensor packed (float pack 4, int8 pack 8 and
// channel-aligned pack 1), pooled, unpacked and compared with the plain path and the reference.
#include "ops/arm/pool_pack.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "ops/pool_op.h"
#include "support/fatal_guard.h"
#include "support/ref_pool.h"
#include "tensor_helpers.h"

namespace {

using zvt::pool::attr_of;

using zvela::PoolAttr;
using zvt::pool::Window;

// The channel count must be a multiple of pack, because channels / pack is used as the number of
// groups.
struct Layout {
    uint32_t dtype, pack, channels;
};
// The packed layouts come to two groups each (8 / 4 and 16 / 8), so the step from one group to the
// next is exercised. Pack 1 uses three channels, which are three groups.
const Layout kLayouts[] = {
    {zvela::kFloat32, 4, 8}, {zvela::kFloat32, 1, 3}, {zvela::kInt8, 8, 16}, {zvela::kInt8, 1, 3}};

// Both branches are compiled for either type, hence the casts. The int8 values are drawn as int
// because the standard does not define uniform_int_distribution for 8-bit types.
template <class T>
std::vector<T> random_values(size_t n, std::mt19937& rng) {
    std::vector<T> v(n);
    if (std::is_same<T, float>::value) {
        std::uniform_real_distribution<float> d(-9.0f, -0.5f);  // all negative: borders show
        for (T& x : v) x = static_cast<T>(d(rng));
    } else {
        // The full range matters: a maximum over -128 alone must still come out as -128.
        std::uniform_int_distribution<int> d(-128, 127);
        for (T& x : v) x = static_cast<T>(d(rng));
    }
    return v;
}

// The result is kept as bytes so that one type serves both float and int8. It stays empty unless
// status is 0, so callers check the status before they copy from it.
struct PackedRun {
    int status = 0;
    uint32_t oh = 0, ow = 0;
    std::vector<uint8_t> y;  // unpacked dense result
};

// Packs x, pools it with the operator dispatcher into a Y sized oh x ow and unpacks the result.
template <class T>
PackedRun run_packed(bool max, const Layout& l, const std::vector<T>& x, uint32_t n, uint32_t h,
                     uint32_t w, uint32_t oh, uint32_t ow, const PoolAttr& a,
                     size_t workspace = 1 << 18) {
    PackedRun r;
    // The packed copy has channels / pack groups, and Y below must be built with the same
    // division.
    auto X = zvt::pool::pack_planes(x.data(), l.dtype, l.pack, n, l.channels, h, w);
    auto Y = zvt::pool::packed_tensor(l.dtype, l.pack, n, l.channels / l.pack, oh, ow);
    // The view only points into this buffer, so the buffer has to live until the pooling call
    // returns.
    std::vector<uint8_t> ws(workspace);
    const zvela::Tensor view = zvela::workspace_view(ws.data(), int64_t(ws.size()));
    r.status = max ? zvela::maxpool_arm(&X.t, &Y.t, &view, &a)
                   : zvela::averagepool_arm(&X.t, &Y.t, &view, &a);
    r.oh = Y.t.shape.dims[2];
    r.ow = Y.t.shape.dims[3];
    if (r.status == 0) {
        const auto v = zvt::pool::unpack_planes<T>(Y.t);
        r.y.resize(v.size() * sizeof(T));
        // The values are stored as raw bytes; callers copy them back into a vector of the same
        // element type.
        std::memcpy(r.y.data(), v.data(), r.y.size());
    }
    return r;
}

// Lists the windows to try for a layout: first those with a dedicated kernel in the table, so that
// each is used at its exact size and stride, then three more that are tried whatever the table
// holds.
std::vector<Window> windows_for(const Layout& l) {
    std::vector<Window> w;
    for (uint32_t i = 0; i < zvela::kPackPoolKernelCount; ++i) {
        const auto& k = zvela::kPackPoolKernels[i];
        // Entries with a kernel height of 0 name no window of their own. They are skipped here and
        // have to be reached through the extra windows below.
        if (k.dtype == l.dtype && k.pack == l.pack && k.kh)
            w.push_back({k.kh, k.kw, k.sh, k.sw, 0, 0, 0, 0, false});
    }
    w.push_back({3, 2, 1, 1, 0, 0, 0, 0, false});
    w.push_back({2, 3, 2, 1, 0, 0, 0, 0, false});
    w.push_back({3, 3, 1, 1, 0, 0, 0, 0, false});
    return w;
}

// The sweep uses each pair of these sizes: 9 planes on aarch64 and 36 elsewhere, for each window,
// pad set and ceil byte. Both lists run from 1, where many windows fit only thanks to pads, up to
// 8.
std::vector<uint32_t> plane_sizes() {
#if defined(__aarch64__)
    return {1, 5, 8};
#else
    return {1, 2, 3, 5, 7, 8};
#endif
}

// Sweeps one layout over windows, pads, ceil bytes and plane sizes, and compares maximum and
// average with the reference. The names of the matching table entries are gathered in used, which
// the caller needs for its coverage check. T must be the C++ type of l.dtype.
template <class T>
void check_layout(const Layout& l, std::set<std::string>* used) {
    zvt::LogCapture log;
    std::mt19937 rng(11 + l.pack);
    const int pad_sets[][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}};
    const uint32_t n = 2;
    for (Window base : windows_for(l))
        for (const auto& pads : pad_sets)
            for (uint8_t ceil_byte : {0, 1, 2})
                for (uint32_t h : plane_sizes())
                    for (uint32_t w : plane_sizes()) {
                        Window win = base;
                        win.top = pads[0], win.left = pads[1], win.bottom = pads[2],
                        win.right = pads[3];
                        // A pad as large as the kernel would allow a window made of padding alone,
                        // so such combinations are left out.
                        if (win.top >= int(win.kh) || win.bottom >= int(win.kh) ||
                            win.left >= int(win.kw) || win.right >= int(win.kw))
                            continue;
                        // A window larger than the padded plane has no output position. For
                        // instance, a 3-high kernel on height 1 needs pads 1 and 1.
                        if (h + win.top + win.bottom < win.kh || w + win.left + win.right < win.kw)
                            continue;
                        win.ceil = ceil_byte != 0;
                        // The record gets the raw byte while the reference saw only the flag, so
                        // bytes 1 and 2 are held to the same result.
                        const PoolAttr a = attr_of(win, ceil_byte);
                        const auto x = random_values<T>(size_t(n) * l.channels * h * w, rng);
                        const std::string where =
                            std::string(zvela::dtype_name(l.dtype)) + " pack " +
                            std::to_string(l.pack) + " k" + std::to_string(win.kh) + "x" +
                            std::to_string(win.kw) + " s" + std::to_string(win.sh) + "x" +
                            std::to_string(win.sw) + " pads " + std::to_string(pads[0]) +
                            std::to_string(pads[1]) + std::to_string(pads[2]) +
                            std::to_string(pads[3]) + " ceil " + std::to_string(ceil_byte) + " " +
                            std::to_string(h) + "x" + std::to_string(w);
                        // This lookup only supplies the names for the coverage check; the pooling
                        // itself goes through the dispatcher in run_packed.
                        const auto* k =
                            zvela::find_pack_pool(l.dtype, l.pack, win.kh, win.kw, win.sh, win.sw);
                        const auto* avg = zvela::find_avg_pack_pool(l.dtype, l.pack);
                        ASSERT_TRUE(k && avg);
                        used->insert(k->name);
                        used->insert(avg->name);
                        for (bool max : {true, false}) {
                            // One reference covers all channels in plain order, which is also the
                            // order the unpacked result has.
                            const auto ref = zvt::pool::reference(x, n, l.channels, h, w, win, max);
                            // Y recorded with other dims: the kernels write the pooled size.
                            const PackedRun r = run_packed(max, l, x, n, h, w, uint32_t(ref.OH),
                                                           uint32_t(ref.OW), a);
                            ASSERT_EQ(r.status, 0) << where;
                            EXPECT_EQ(r.oh, uint32_t(ref.OH)) << where;
                            EXPECT_EQ(r.ow, uint32_t(ref.OW)) << where;
                            std::vector<T> y(ref.v.size());
                            ASSERT_EQ(r.y.size(), y.size() * sizeof(T)) << where;
                            std::memcpy(y.data(), r.y.data(), r.y.size());
                            for (size_t q = 0; q < y.size(); ++q) {
                                // Positions that the reference marks as empty have no value to
                                // compare; for them only the status and the output dims count.
                                if (ref.empty[q]) continue;
                                if (std::is_same<T, float>::value) {
                                    EXPECT_NEAR(double(y[q]), ref.v[q],
                                                1e-5 * std::max(1.0, std::fabs(ref.v[q])))
                                        << where << (max ? " max " : " avg ") << q;
                                } else {
                                    // The maximum is an input value and casts exactly. Averages
                                    // need the packed path's own rounding, which differs from the
                                    // plain path in some modes.
                                    const int8_t want = max ? int8_t(ref.v[q])
                                                            : zvt::pool::round_packed(ref.v[q], 0);
                                    EXPECT_EQ(int(y[q]), int(want))
                                        << where << (max ? " max " : " avg ") << q;
                                }
                            }
                        }
                    }
}

// Beyond the comparison, this test demands that each entry of both kernel tables was looked up at
// least once. A new table entry therefore needs a layout in kLayouts and a window in windows_for
// that select it, or the test fails.
TEST(PoolPackTest, PackedAgreesWithPlainAndReference) {
    std::set<std::string> used;
    for (const Layout& l : kLayouts) {
        // The element type has to follow the layout's dtype, since the buffers are read back as
        // that type.
        if (l.dtype == zvela::kFloat32)
            check_layout<float>(l, &used);
        else
            check_layout<int8_t>(l, &used);
    }
    for (uint32_t i = 0; i < zvela::kPackPoolKernelCount; ++i)
        EXPECT_TRUE(used.count(zvela::kPackPoolKernels[i].name))
            << zvela::kPackPoolKernels[i].name << " never taken";
    for (uint32_t i = 0; i < zvela::kAvgPackPoolKernelCount; ++i)
        EXPECT_TRUE(used.count(zvela::kAvgPackPoolKernels[i].name))
            << zvela::kAvgPackPoolKernels[i].name << " never taken";
}

TEST(PoolPackTest, MaxEqualsThePlainPathBitForBit) {
    // Negative inputs, pads, ceil mode and batch 2: packed and plain give the same bytes.
    std::mt19937 rng(5);
    // Both directions end in 4 outputs: height 7 gives (9 - 3) / 2 + 1 = 4 exactly, while width 6
    // gives 5 / 2 steps, which only ceil mode rounds up to 3, plus 1.
    const Window w{3, 3, 2, 2, 1, 1, 1, 1, true};
    const PoolAttr a = attr_of(w, 1);
    for (const Layout& l : kLayouts) {
        const uint32_t n = 2, h = 7, wd = 6;
        const size_t count = size_t(n) * l.channels * h * wd;
        const size_t es = zvela::dtype_width(l.dtype);
        std::vector<uint8_t> x(count * es);
        if (l.dtype == zvela::kFloat32) {
            const auto v = random_values<float>(count, rng);
            std::memcpy(x.data(), v.data(), x.size());
        } else {
            const auto v = random_values<int8_t>(count, rng);
            std::memcpy(x.data(), v.data(), x.size());
        }
        const uint32_t oh = uint32_t(zvt::pool::out_extent(h + 2, 3, 2, true));
        const uint32_t ow = uint32_t(zvt::pool::out_extent(wd + 2, 3, 2, true));
        std::vector<uint8_t> plain(size_t(n) * l.channels * oh * ow * es), ws(1 << 16);
        // Value initialisation zeroes the fields that are not set below. The data is dense, with
        // no gaps between planes, which is the form unpack_planes results are compared against.
        zvela::Tensor X{}, Y{};
        X.dtype = Y.dtype = static_cast<uint16_t>(l.dtype);
        X.pack = Y.pack = 1;
        X.shape = zvela::make_shape({n, l.channels, h, wd});
        Y.shape = zvela::make_shape({n, l.channels, oh, ow});
        X.data = x.data();
        Y.data = plain.data();
        const zvela::Tensor view = zvela::workspace_view(ws.data(), int64_t(ws.size()));
        ASSERT_EQ(zvela::maxpool_arm(&X, &Y, &view, &a), 0);
        // The template takes its element type from the vector, so the shared byte buffer is copied
        // into a typed one, and the two types need separate calls.
        PackedRun r =
            l.dtype == zvela::kFloat32
                ? run_packed(true, l,
                             std::vector<float>(reinterpret_cast<float*>(x.data()),
                                                reinterpret_cast<float*>(x.data()) + count),
                             n, h, wd, oh, ow, a)
                : run_packed(true, l,
                             std::vector<int8_t>(reinterpret_cast<int8_t*>(x.data()),
                                                 reinterpret_cast<int8_t*>(x.data()) + count),
                             n, h, wd, oh, ow, a);
        ASSERT_EQ(r.status, 0);
        // No tolerance is needed, even for float: a maximum picks one of the inputs and does no
        // arithmetic on it, so the bytes must be identical.
        EXPECT_EQ(r.y, plain) << zvela::dtype_name(l.dtype) << " pack " << l.pack;
    }
}

// An 11x11 window covers 121 positions, and a 12x12 plane leaves room for 2x2 of them.
TEST(PoolPackTest, WindowsOfMoreThanAHundredPositions) {
    std::mt19937 rng(2);
    const Layout l{zvela::kFloat32, 4, 4};
    const auto x = random_values<float>(4 * 12 * 12, rng);
    const Window w{11, 11, 1, 1, 0, 0, 0, 0, false};
    const auto ref = zvt::pool::reference(x, 1, 4, 12, 12, w, true);
    const PackedRun r = run_packed(true, l, x, 1, 12, 12, 2, 2, attr_of(w, 0));
    ASSERT_EQ(r.status, 0);
    std::vector<float> y(4 * 2 * 2);
    std::memcpy(y.data(), r.y.data(), r.y.size());
    // The reference holds doubles. A float survives the trip to double and back unchanged, so
    // exact equality is right here.
    for (size_t q = 0; q < y.size(); ++q) EXPECT_EQ(y[q], float(ref.v[q]));
}

// The average is 2.5 or -2.5, exactly between two integers, so the result depends on the rounding
// mode alone.
TEST(PoolPackTest, Int8AverageRoundsByItsOwnRule) {
    // Lanes summing to 5 (and -5) over 2 positions: mode 0 rounds away from zero, 3 and 4 to
    // even on the packed path (the plain path rounds 4 as floor(v + 0.5)).
    const Layout l{zvela::kInt8, 8, 8};
    // Eight channels of one row with two cells: channel c owns x[2c] and x[2c + 1]. Even channels
    // sum to 5 and odd ones to -5, so mixed-up lanes would show as a wrong sign.
    std::vector<int8_t> x(16);
    for (int c = 0; c < 8; ++c) {
        x[2 * c] = c % 2 ? -2 : 2;
        x[2 * c + 1] = c % 2 ? -3 : 3;
    }
    // Each pair is a rounding mode and the result expected for 2.5; odd channels expect its
    // negative.
    for (const auto& c : {std::pair<uint8_t, int8_t>{0, 3}, {3, 2}, {4, 2}}) {
        const PackedRun r =
            run_packed(false, l, x, 1, 1, 2, 1, 1, attr_of({1, 2, 1, 2}, 0, c.first));
        ASSERT_EQ(r.status, 0);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(int8_t(r.y[k]), k % 2 ? int8_t(-c.second) : c.second) << int(c.first);
    }
}

// Type and pack are judged together: float is fine with pack 4 and int8 with pack 8, but neither
// with the other's pack.
TEST(PoolPackTest, RefusesWhatItCannotPool) {
    zvt::LogCapture log;
    std::vector<uint8_t> ws(4096);
    const zvela::Tensor view = zvela::workspace_view(ws.data(), int64_t(ws.size()));
    const PoolAttr a = attr_of({2, 2, 2, 2, 0, 0, 0, 0}, 0);
    // A packed int32 tensor and an int8 tensor of pack 4.
    for (auto t : {std::pair<uint32_t, uint32_t>{zvela::kInt32, 4},
                   {zvela::kInt8, 4},
                   {zvela::kFloat32, 8}}) {
        auto X = zvt::pool::packed_tensor(t.first, t.second, 1, 1, 4, 4);
        auto Y = zvt::pool::packed_tensor(t.first, t.second, 1, 1, 2, 2);
        // The fill pattern makes any write visible. The buffer is compared after both operators
        // have been refused, so the check covers the two calls.
        std::fill(Y.buf.begin(), Y.buf.end(), 0x5A);
        const auto before = Y.buf;
        EXPECT_EQ(zvela::maxpool_arm(&X.t, &Y.t, &view, &a), 10014);
        EXPECT_EQ(zvela::averagepool_arm(&X.t, &Y.t, &view, &a), 10014);
        EXPECT_EQ(Y.buf, before);
    }
    // A Y too small for the pooled images.
    auto X = zvt::pool::packed_tensor(zvela::kFloat32, 4, 2, 1, 4, 4);
    // Y matches the pooled 2x2 size but has a batch of 1 for X's 2, so it could hold only half of
    // the result.
    auto Y = zvt::pool::packed_tensor(zvela::kFloat32, 4, 1, 1, 2, 2);
    EXPECT_EQ(zvela::maxpool_arm(&X.t, &Y.t, &view, &a), 10024);
}

// Pins the exact workspace requirement: one byte less is refused with 10008, the exact size is
// accepted. If a kernel's scratch layout changes, the sizes in this table have to change with it.
TEST(PoolPackTest, WorkspaceOneByteShort) {
    zvt::LogCapture log;
    std::mt19937 rng(9);
    struct {
        Layout l;
        // A 5x5 plane with a pad on each side becomes 7x7. For float that is 784 bytes a group,
        // already a multiple of 16, so two groups take 1568. For int8 the 49 bytes round up to 64,
        // so three planes take 192.
        size_t need;
    } cases[] = {
        // One bordered float image: C groups x aligned step of (W', H') x 16 bytes.
        {{zvela::kFloat32, 4, 8}, 2 * 7 * 7 * 16},
        // int8 pack 1 with pads: 3 planes of 49 bytes, each padded to a 16-byte step.
        {{zvela::kInt8, 1, 3}, 3 * 64},
    };
    for (const auto& c : cases) {
        const size_t count = size_t(c.l.channels) * 5 * 5 * zvela::dtype_width(c.l.dtype);
        std::vector<uint8_t> x(count);
        // Clearing the top bit of each byte keeps int8 values at 0 or above. In a little-endian
        // float it also clears the sign and the lowest exponent bit, so no infinity or NaN can
        // arise among the inputs.
        for (auto& b : x) b = uint8_t(rng() & 0x7F);
        auto X = zvt::pool::pack_planes(x.data(), c.l.dtype, c.l.pack, 1, c.l.channels, 5, 5);
        auto Y = zvt::pool::packed_tensor(c.l.dtype, c.l.pack, 1, c.l.channels / c.l.pack, 3, 3);
        const PoolAttr a = attr_of({3, 3, 2, 2, 1, 1, 1, 1}, 0);
        for (bool max : {true, false}) {
            // The buffer is really 32 bytes longer than needed and only the view states the
            // smaller size, so an overrun lands in memory that can be inspected.
            std::vector<uint8_t> ws(c.need + 32, 0xC3);
            zvela::Tensor view = zvela::workspace_view(ws.data(), int64_t(c.need - 1));
            // Taken anew for each operator, because Y still holds the maximum's result when the
            // average is tried.
            const auto y_before = Y.buf;
            EXPECT_EQ(max ? zvela::maxpool_arm(&X.t, &Y.t, &view, &a)
                          : zvela::averagepool_arm(&X.t, &Y.t, &view, &a),
                      10008);
            // A refusal must come before any work: neither the workspace nor Y may have changed.
            EXPECT_EQ(ws, std::vector<uint8_t>(c.need + 32, 0xC3));
            EXPECT_EQ(Y.buf, y_before);
            view = zvela::workspace_view(ws.data(), int64_t(c.need));
            EXPECT_EQ(max ? zvela::maxpool_arm(&X.t, &Y.t, &view, &a)
                          : zvela::averagepool_arm(&X.t, &Y.t, &view, &a),
                      0);
            // After the accepted call the first need bytes may hold anything, but the 32 bytes
            // behind them must be untouched.
            EXPECT_EQ(std::vector<uint8_t>(ws.begin() + c.need, ws.end()),
                      std::vector<uint8_t>(32, 0xC3));
        }
    }
}

}  // namespace
