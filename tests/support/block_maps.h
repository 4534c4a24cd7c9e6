// The macroblock maps of the build tree, read and checked once per test
// program.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "format/block_map.h"
#include "support/test_support.h"

namespace zeb::test {

// The bytes of the build tree's map file of `system`, parsed and checked.
// Throws std::runtime_error when the file is missing or fails its checks.
inline const BlockMap& builtMap(DvSystem system) {
    static std::unique_ptr<BlockMap> maps[2];
    std::unique_ptr<BlockMap>& slot = maps[system == kSystem525 ? 0 : 1];
    if (!slot) {
        const Bytes bytes = readBytes(mapDir() + "/" + mapFileName(system));
        auto map = std::make_unique<BlockMap>();
        const char* reason = "";
        if (parseBlockMap(system, bytes.data(), static_cast<int64_t>(bytes.size()), map.get(),
                          &reason) != StatusOk) {
            throw std::runtime_error(std::string("map of the build tree refused: ") + reason);
        }
        slot = std::move(map);
    }
    return *slot;
}

}  // namespace zeb::test
