/*
 * Keeps one parsed map per line system and decides at each request whether it still stands for the
 * file on disk. The file is opened every time, since its identity is taken from the open handle;
 * only reading and parsing are saved. A map handed out stays owned by the cache and dies when its
 * entry is dropped, by a later get() or by release().
 */
#include "pipeline/map_cache.h"

namespace zeb {

void MapCache::drop(Entry& entry) {
    if (entry.map != nullptr) {
        freeBlock(*entry.heap, entry.map);
    }
    entry = Entry{};
}

void MapCache::release() {
    for (Entry& entry : entries_) {
        drop(entry);
    }
}

ConvStatus MapCache::get(Heap& heap, const std::string& folder, DvSystem system,
                         const BlockMap** map) {
    if (map == nullptr) {
        return StatusFailed;
    }
    *map = nullptr;
    if (system != kSystem525 && system != kSystem625) {
        return StatusInvalid;
    }
    Entry& entry = entries_[system == kSystem525 ? 0 : 1];
    const std::string path = mapFilePath(folder, mapFileName(system));
    ConvStatus status = StatusOk;
    FileHandle file = openFile(path.c_str(), 0, &status);
    if (file == nullptr) {
        drop(entry);
        return StatusOpenFailed;
    }
    FileIdentity identity;
    const bool known = fileIdentity(file, &identity);
    // The heap must match too, because the map lives in the heap it was allocated from and a
    // caller with another heap gets its own copy.
    if (known && identity.regular && entry.map != nullptr && entry.folder == folder &&
        entry.identity == identity && entry.heap == &heap) {
        (void)closeFile(file);  // read-only: a failing close loses nothing
        *map = entry.map;
        return StatusOk;
    }
    // Dropping before the read means a failure below leaves an empty entry, not a stale map.
    drop(entry);

    // One byte more than a map holds is asked for, so that a longer file (or
    // an endless one such as /dev/zero) shows as the wrong size without
    // being read further.
    const int32_t expected = mapFileBytes(system);
    auto* bytes = static_cast<uint8_t*>(allocBlock(heap, expected + 1, &status));
    BlockMap* loaded = bytes != nullptr ? allocArray<BlockMap>(heap, 1, &status) : nullptr;
    if (loaded != nullptr) {
        uint32_t count = static_cast<uint32_t>(expected + 1);
        const ConvStatus read = readFile(file, bytes, &count);
        ++loads_;
        // A short read is the normal outcome: a file of exactly `expected` bytes cannot fill a
        // request for one more. The count actually read then goes to parseBlockMap.
        if (read != StatusOk && read != StatusShortRead) {
            status = read;
        } else {
            status = parseBlockMap(system, bytes, count, loaded);
        }
    }
    (void)closeFile(file);
    freeBlock(heap, bytes);
    if (status != StatusOk) {
        freeBlock(heap, loaded);
        return status;
    }
    entry.map = loaded;
    entry.heap = &heap;
    entry.folder = folder;
    entry.identity = known && identity.regular ? identity : FileIdentity{};
    *map = loaded;
    return StatusOk;
}

}  // namespace zeb
