/*
 * Builds an AVI file in memory from the inside out: each header is filled field by field, wrapped
 * as a chunk, then joined to its neighbours and wrapped again, so a size is known when it is
 * written and nothing is patched afterwards. The put functions append to the buffer they are
 * given, while the others return new ones. buildAvi drives them all and fills the movi data and
 * its index in one loop, so that the two stay in step.
 */
#include "support/avi_writer.h"

#include "format/containers.h"

namespace zeb::test {

void put32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void put16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void putFourcc(Bytes& out, const char* fourcc) {
    // Byte by byte: GCC 12 at -O3 takes an insert into a vector that may be
    // empty for a write past its end and warns (-Wstringop-overflow).
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(fourcc[i]));
    }
}

// The size field counts the body alone, without the eight header bytes or the pad: a body of 5
// bytes stores 5 and takes 14. A body must be shorter than 4 GiB, as its size is cut to 32 bits.
Bytes riffChunk(const char* fourcc, const Bytes& body) {
    Bytes out;
    putFourcc(out, fourcc);
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

// The kind goes inside the body, so the list's size counts its four bytes too.
Bytes riffList(const char* kind, const Bytes& body) {
    Bytes inner;
    putFourcc(inner, kind);
    inner.insert(inner.end(), body.begin(), body.end());
    return riffChunk("LIST", inner);
}

Bytes append(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes buildAvi(AviType type, const std::vector<Bytes>& chunks, DvSystem system) {
    const bool pal = system == kSystem625;
    const uint32_t scale = pal ? 1 : 1001;
    const uint32_t rate = pal ? 25 : 30000;
    const uint32_t height = pal ? 576 : 480;
    const uint32_t frameBytes = pal ? kRawFrameBytes625 : kRawFrameBytes525;
    const auto count = static_cast<uint32_t>(chunks.size());

    Bytes avih;
    // Multiplying before dividing keeps the precision, but the products must fit in 32 bits. The
    // fraction is dropped: 1000000 * 1001 / 30000 gives 33366 microseconds a frame, and the
    // 625-line system gets 40000.
    for (uint32_t value :
         {1000000 * scale / rate, frameBytes * rate / scale, 0u, 0x10u /* has an index */, count,
          0u, 1u /* streams */, frameBytes, 720u, height, 0u, 0u, 0u, 0u}) {
        put32(avih, value);
    }
    Bytes strh;
    putFourcc(strh, type == AviType::Interleaved ? "iavs" : "vids");
    putFourcc(strh, "dvsd");
    for (uint32_t value : {0u, 0u /* priority, language */, 0u, scale, rate, 0u, count, frameBytes,
                           0xFFFFFFFFu, 0u}) {
        put32(strh, value);
    }
    for (uint16_t value :
         {uint16_t{0}, uint16_t{0}, uint16_t{720}, static_cast<uint16_t>(height)}) {
        put16(strh, value);
    }
    Bytes strf;
    if (type == AviType::Interleaved) {
        strf.assign(32, 0);  // DVINFO: the AAUX and VAUX packs, which the frames carry anyway
    } else {
        // BITMAPINFOHEADER
        for (uint32_t value : {40u, 720u, height}) {
            put32(strf, value);
        }
        put16(strf, 1);
        put16(strf, 24);
        putFourcc(strf, "dvsd");
        for (uint32_t value : {frameBytes, 0u, 0u, 0u, 0u}) {
            put32(strf, value);
        }
    }
    const Bytes strl = riffList("strl", append(riffChunk("strh", strh), riffChunk("strf", strf)));
    const Bytes hdrl = riffList("hdrl", append(riffChunk("avih", avih), strl));

    const char* chunkId = type == AviType::Interleaved ? "00db" : "00dc";
    Bytes movi;
    Bytes index;
    uint32_t offset = 4;  // from the movi list's type
    for (const Bytes& chunk : chunks) {
        putFourcc(index, chunkId);
        put32(index, 0x10);  // a key frame
        put32(index, offset);
        put32(index, static_cast<uint32_t>(chunk.size()));
        const Bytes stored = riffChunk(chunkId, chunk);
        movi.insert(movi.end(), stored.begin(), stored.end());
        // Advances by header, data and pad, though the index holds the unpadded size: after a
        // first chunk of 5 bytes, stored in 14, the second entry's offset is 18.
        offset += static_cast<uint32_t>(stored.size());
    }
    Bytes form;
    putFourcc(form, "AVI ");
    form = append(form, hdrl);
    form = append(form, riffList("movi", movi));
    form = append(form, riffChunk("idx1", index));
    return riffChunk("RIFF", form);
}

}  // namespace zeb::test
