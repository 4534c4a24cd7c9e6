// The folding of internal status codes into the results CNVDV returns.
#include <gtest/gtest.h>

#include "base/status.h"

namespace zeb {
namespace {

struct ResultCase {
    int status;
    CnvResult result;
};

TEST(ToCnvResult, FoldsEveryFamilyAndSendsUnlistedCodesToZero) {
    const ResultCase cases[] = {
        {StatusOk, 0},
        {StatusFailed, -7},
        {-400, -7},  // reserved
        {StatusNoMemory, -6},
        {-100, -6},  // reserved
        {StatusOpenFailed, -1},
        {StatusNoBuffer, -3},
        {StatusWriteFailed, -4},
        {StatusShortRead, -5},
        {StatusInvalid, -5},
        {-200, -5},  // reserved
        // Not in the table: no result -2 exists, and neighbours of listed
        // codes are not folded into their family.
        {-2, 0},
        {-205, 0},
        {-102, 0},
        {-301, 0},
        {1, 0},
    };
    for (const ResultCase& c : cases) {
        EXPECT_EQ(toCnvResult(c.status), c.result) << "status " << c.status;
    }
}

}  // namespace
}  // namespace zeb
