// What the index tests share: the tape joined from the index fixtures, a
// drop-out written over a frame, and shots.json read shot by shot.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "format/containers.h"
#include "support/test_support.h"
#include "tool/tool_support.h"

namespace zeb::test {

// Three dated recordings (the second on another day, the third after a
// timecode break), a clip with a hard cut and no packs, a dated interlaced
// shot that pans for frames 15-17 and rests for 18-20, and a 16:9
// recording: 24 frames of 625 lines, seven shots.
inline Bytes indexTape() {
    static const char* const kPieces[] = {"index_a.dv",   "index_b.dv",     "index_c.dv",
                                          "index_cut.dv", "index_still.dv", "index_wide.dv"};
    Bytes joined;
    for (const char* piece : kPieces) {
        const Bytes bytes = readBytes(fixturePath(piece));
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    return joined;
}

// Makes every video block of 625-line frame `index` from sequence `from` on
// lose its ID, as a drop-out does.
inline void damageFrame(Bytes& stream, size_t index, int from = 6) {
    for (int q = from; q < 12; ++q) {
        for (int b = 6; b < 150; ++b) {
            uint8_t* block = &stream[index * kRawFrameBytes625 + q * kRawSequenceBytes + b * 80];
            if ((block[0] >> 5) == 4) {
                std::memset(block, 0xEE, 3);
            }
        }
    }
}

// Overwrites every pack of `type` in the subcode and VAUX blocks of a
// 625-line stream with a pack of no information (all ones), as a recorder
// that writes none would leave it.
inline void blankPacks(Bytes& stream, uint8_t type) {
    for (size_t q = 0; q + 1 <= stream.size() / kRawSequenceBytes; ++q) {
        uint8_t* sequence = &stream[q * kRawSequenceBytes];
        for (int b = 1; b <= 2; ++b) {  // subcode: six SSYBs of 8 bytes, the pack after 3
            for (int k = 0; k < 6; ++k) {
                uint8_t* pack = sequence + b * 80 + 3 + 8 * k + 3;
                if (pack[0] == type) {
                    std::memset(pack, 0xFF, 5);
                }
            }
        }
        for (int b = 3; b <= 5; ++b) {  // VAUX: fifteen packs of 5 bytes
            for (int k = 0; k < 15; ++k) {
                uint8_t* pack = sequence + b * 80 + 3 + 5 * k;
                if (pack[0] == type) {
                    std::memset(pack, 0xFF, 5);
                }
            }
        }
    }
}

// The shots of shots.json, each the text of its one-line object.
inline std::vector<std::string> shotEntries(const std::string& json) {
    std::vector<std::string> shots;
    size_t at = 0;
    while ((at = json.find("{\"number\": ", at)) != std::string::npos) {
        const size_t end = json.find('\n', at);
        shots.push_back(json.substr(at, end == std::string::npos ? end : end - at));
        at = end;
    }
    return shots;
}

// The text after `"key": ` in a JSON object's text, up to the next comma or
// brace at the same level (strings and nested objects taken whole).
inline std::string jsonField(const std::string& object, const std::string& key) {
    const std::string label = "\"" + key + "\": ";
    const size_t at = object.find(label);
    if (at == std::string::npos) {
        return "<absent>";
    }
    size_t end = at + label.size();
    int depth = 0;
    bool inString = false;
    for (; end < object.size(); ++end) {
        const char c = object[end];
        if (inString) {
            if (c == '\\') {
                ++end;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        } else if ((c == ',' || c == '}') && depth == 0) {
            break;
        }
    }
    return object.substr(at + label.size(), end - at - label.size());
}

}  // namespace zeb::test
