/*
 * Defines the table that turns a --deinterlace word into the number of its mode.
 */
#include "commands/options.h"

namespace dvstill {

const std::map<std::string, int32_t> kDeinterlaceModes = {
    {"none", 0}, {"average", 1}, {"adaptive-even", 2}, {"adaptive-odd", 3}};

}  // namespace dvstill
