#include "base/status.h"

#include "zeb_dv16.h"

namespace zeb {

namespace {

// Codes of the families that no operation produces; the mapping keeps their
// family's meaning.
constexpr int kReservedMemory = -100;
constexpr int kReservedFile = -200;
constexpr int kReservedInternal = -400;

}  // namespace

CnvResult toCnvResult(int status) {
    switch (status) {
        case StatusOk:
            return CNVDV_OK;
        case StatusOpenFailed:
            return CNVDV_OPEN_FAILED;
        case StatusNoBuffer:
            return CNVDV_NO_BUFFER;
        case StatusWriteFailed:
            return CNVDV_WRITE_FAILED;
        case kReservedFile:
        case StatusShortRead:
        case StatusInvalid:
            return CNVDV_INVALID_SOURCE;
        case kReservedMemory:
        case StatusNoMemory:
            return CNVDV_NO_MEMORY;
        case StatusFailed:
        case kReservedInternal:
            return CNVDV_INTERNAL_FAILURE;
        default:
            // A status this table does not know is a failure all the same:
            // the host must never read it as a written picture.
            return CNVDV_INTERNAL_FAILURE;
    }
}

const char* describeStatus(int status) {
    switch (status) {
        case StatusOk:
            return "success";
        case StatusFailed:
            return "internal failure";
        case StatusNoMemory:
            return "out of memory";
        case StatusOpenFailed:
            return "cannot open file";
        case StatusNoBuffer:
            return "read without a buffer";
        case StatusWriteFailed:
            return "write failed";
        case StatusShortRead:
            return "file is too short";
        case StatusInvalid:
            return "invalid or unrecognised data";
        default:
            return "unknown status";
    }
}

}  // namespace zeb
