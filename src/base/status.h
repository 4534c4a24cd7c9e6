// Internal status codes of the conversion pipeline and their mapping to the
// result codes that CNVDV hands to the host.
#pragma once

#include <cstdint>

namespace zeb {

// Every operation of the pipeline reports one of these. The codes come in
// families by hundreds: -1 generic, -1xx memory, -2xx file I/O, -300 input.
enum ConvStatus : int16_t {
    StatusOk = 0,
    StatusFailed = -1,
    StatusNoMemory = -101,
    StatusOpenFailed = -201,
    StatusNoBuffer = -202,
    StatusWriteFailed = -203,
    StatusShortRead = -204,
    StatusInvalid = -300,
};

// The signed 16-bit result that CNVDV returns (see zeb_dv16.h).
using CnvResult = int16_t;

// Folds an internal status code into a host result (the CNVDV_ codes of
// zeb_dv16.h). The reserved codes of each family that no operation produces
// keep their family's meaning; any other code that is not StatusOk gives
// CNVDV_INTERNAL_FAILURE, never success.
CnvResult toCnvResult(int status);

// Returns a short English description of a status, for messages.
const char* describeStatus(int status);

}  // namespace zeb
