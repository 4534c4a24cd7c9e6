// The folding of internal status codes into the results CNVDV returns. The
// result of each real failure is checked where the host sees it (the
// integration and robustness tests); here, what no operation produces.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/status.h"
#include "zeb_dv16.h"

namespace zeb {
namespace {

TEST(ToCnvResult, OnlySuccessGivesSuccess) {
    EXPECT_EQ(toCnvResult(StatusOk), CNVDV_OK);
    // Codes no table row lists: no result -2 exists, and neighbours of
    // listed codes are not folded into their family; each is a failure.
    for (int status : {-2, -102, -205, -301, -401, 1, 300, INT16_MIN, INT16_MAX}) {
        EXPECT_EQ(toCnvResult(status), CNVDV_INTERNAL_FAILURE) << "status " << status;
    }
}

TEST(ToCnvResult, ReservedCodesKeepTheirFamilysMeaning) {
    EXPECT_EQ(toCnvResult(-100), CNVDV_NO_MEMORY);
    EXPECT_EQ(toCnvResult(-200), CNVDV_INVALID_SOURCE);
    EXPECT_EQ(toCnvResult(-400), CNVDV_INTERNAL_FAILURE);
}

}  // namespace
}  // namespace zeb
