// The macroblock maps of one converter: each map file is read into memory
// and checked whole once, then kept with the folder and the identity of the
// file it came from (device, inode, size, modification time), and read again
// only when that file changed.
#pragma once

#include <cstdint>
#include <string>

#include "base/file_io.h"
#include "base/memory.h"
#include "base/status.h"
#include "format/block_map.h"

namespace zeb {

class MapCache {
  public:
    MapCache() = default;
    MapCache(const MapCache&) = delete;
    MapCache& operator=(const MapCache&) = delete;
    ~MapCache() { release(); }

    // Hands out the checked map of `system` from `folder` (empty: the
    // current directory), reading the file when no map of that folder is
    // held or the file is no longer the one it was read from. A FIFO or a
    // device is read every time. StatusOpenFailed when the file cannot be
    // opened, StatusInvalid when it fails the checks of parseBlockMap (or
    // is not 525 or 625), StatusNoMemory. On failure *map is null and the
    // entry is dropped.
    [[nodiscard]] ConvStatus get(Heap& heap, const std::string& folder, DvSystem system,
                                 const BlockMap** map);

    // Frees the maps to the heaps they came from.
    void release();

    // How many map files were read and checked so far.
    int64_t loads() const { return loads_; }

  private:
    struct Entry {
        BlockMap* map = nullptr;
        Heap* heap = nullptr;
        std::string folder;
        FileIdentity identity;
    };
    void drop(Entry& entry);

    Entry entries_[2];  // 525, 625
    int64_t loads_ = 0;
};

}  // namespace zeb
