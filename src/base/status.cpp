/*
 * Translates internal status codes into host results and into message text. The two switches are
 * independent, so a new code needs a case in both; without one it reaches the host as 0, the
 * success result.
 */
#include "base/status.h"

namespace zeb {

CnvResult toCnvResult(int status) {
    // Several codes share one result: a short read (-204) and invalid data (-300) both give -5.
    // The literals -200, -100 and -400 have no ConvStatus enumerator.
    switch (status) {
        case -201:
            return -1;
        case -202:
            return -3;
        case -203:
            return -4;
        case -200:
        case -204:
        case -300:
            return -5;
        case -100:
        case -101:
            return -6;
        case -1:
        case -400:
            return -7;
        default:
            return 0;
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
