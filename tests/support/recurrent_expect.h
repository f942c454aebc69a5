// Checks shared by the float recurrent suites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvt {

// Float layer against its double reference: each gate sums I + H + 2 terms, and the state
// carries the error over the S steps.
inline double recurrent_tolerance(int S, int I, int H) { return 2e-7 * (I + H + 2) * S; }

// Rows past an item's length are exactly zero; every other value is near the reference.
inline void expect_near_or_zero(const std::vector<float>& got, const std::vector<double>& want,
                                double tol, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t e = 0; e < got.size(); ++e) {
        if (want[e] == 0.0)
            ASSERT_EQ(got[e], 0.0f) << what << " element " << e;
        else
            ASSERT_NEAR(got[e], want[e], tol) << what << " element " << e;
    }
}

}  // namespace zvt
