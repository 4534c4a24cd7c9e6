// What the index tests share: the tape joined from the index fixtures, a
// drop-out written over a frame, and shots.json read shot by shot.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "format/containers.h"
#include "support/test_support.h"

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
