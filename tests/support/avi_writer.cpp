/*
 * Builds whole AVI files from ready-made DV frames. Fields are appended little-endian to byte
 * vectors, and the vectors are wrapped as chunks and nested in lists from the inside out, so
 * riffChunk can take each size from a finished body. buildAvi returns a file of one RIFF form with
 * an idx1 index. writeOpenDmlAvi writes two forms whose indexes refer to file positions, so it has
 * to know the layout of both before it can make the final header. No state is kept between calls.
 */
#include "support/avi_writer.h"

#include <cstdio>

#include "format/containers.h"

namespace zeb::test {

void put32(Bytes& out, uint32_t value) {
    // Lowest byte first, whatever the byte order of the host: 0x12345678 goes out as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void put16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// `fourcc` needs four characters, so "AVI " has to keep its trailing space; a terminator after
// them is not written.
void putFourcc(Bytes& out, const char* fourcc) {
    // Byte by byte: GCC 12 at -O3 takes an insert into a vector that may be
    // empty for a write past its end and warns (-Wstringop-overflow).
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(fourcc[i]));
    }
}

Bytes riffChunk(const char* fourcc, const Bytes& body) {
    Bytes out;
    putFourcc(out, fourcc);
    // The size counts the body alone, without the 8 header bytes or the pad byte: a 5-byte body is
    // stored with size 5 but takes 14 bytes, so the next chunk still starts at an even offset.
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

Bytes riffList(const char* kind, const Bytes& body) {
    Bytes inner;
    // The list type is part of the LIST chunk's body and so is counted in its size: 10 bytes of
    // contents give a size field of 14.
    putFourcc(inner, kind);
    inner.insert(inner.end(), body.begin(), body.end());
    return riffChunk("LIST", inner);
}

// Works on its own copy of `a`, so a caller's vector changes only where the result is assigned
// back to it.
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
        // The entry takes the chunk's own size, while `offset` advances by the stored size with
        // header and padding: after a first chunk of 144,000 bytes at offset 4, the next entry
        // says 144,012.
        put32(index, static_cast<uint32_t>(chunk.size()));
        const Bytes stored = riffChunk(chunkId, chunk);
        movi.insert(movi.end(), stored.begin(), stored.end());
        offset += static_cast<uint32_t>(stored.size());
    }
    Bytes form;
    putFourcc(form, "AVI ");
    form = append(form, hdrl);
    form = append(form, riffList("movi", movi));
    form = append(form, riffChunk("idx1", index));
    return riffChunk("RIFF", form);
}

namespace {

void put64(Bytes& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

// A RIFF form's movi list of `frames` [first, end) as '00dc' chunks followed
// by their standard index, whose offsets count from `base`; `at` is the
// file offset of the list.
Bytes moviWithIndex(const std::vector<Bytes>& frames, size_t first, size_t end, uint64_t at,
                    uint64_t base) {
    Bytes chunks;
    Bytes entries;
    for (size_t f = first; f < end; ++f) {
        // 12 bytes of list header and type come before the chunks and 8 bytes of chunk header
        // before the frame, so the entry points at the frame's data and not at its chunk. With
        // `at` equal to `base` the first entry holds 20, and after a 144,000-byte frame the second
        // holds 144,028.
        const uint64_t data = at + 12 + chunks.size() + 8;
        put32(entries, static_cast<uint32_t>(data - base));
        put32(entries, static_cast<uint32_t>(frames[f].size()));  // bit 31 clear: a key frame
        chunks = append(chunks, riffChunk("00dc", frames[f]));
    }
    Bytes index;
    put16(index, 2);     // longs per entry
    index.push_back(0);  // sub-type
    index.push_back(1);  // AVI_INDEX_OF_CHUNKS
    put32(index, static_cast<uint32_t>(end - first));
    putFourcc(index, "00dc");
    // The entries have only 32 bits for an offset; this 64-bit base is what lets the list lie
    // beyond 4 GiB.
    put64(index, base);
    put32(index, 0);
    index = append(index, entries);
    return riffList("movi", append(chunks, riffChunk("ix00", index)));
}

}  // namespace

bool writeOpenDmlAvi(const std::string& path, const std::vector<Bytes>& frames, size_t firstCount,
                     uint64_t secondForm) {
    // `firstCount` must be at most frames.size(), since the frame count of the second form is
    // their difference.
    const auto total = static_cast<uint32_t>(frames.size());
    const uint32_t frameBytes = kRawFrameBytes625;
    // The header list, made twice: its size does not depend on the offsets
    // in its super index, which are known once the size is.
    auto headers = [&](uint64_t firstIndex, uint64_t secondIndex, uint32_t firstIndexBytes,
                       uint32_t secondIndexBytes) {
        Bytes avih;
        // The main header counts the frames of the first form only; the total of both forms goes
        // into the stream header and dmlh.
        for (uint32_t value :
             {40000u, frameBytes * 25, 0u, 0x10u, static_cast<uint32_t>(firstCount), 0u, 1u,
              frameBytes, 720u, 576u, 0u, 0u, 0u, 0u}) {
            put32(avih, value);
        }
        Bytes strh;
        putFourcc(strh, "vids");
        putFourcc(strh, "dvsd");
        for (uint32_t value : {0u, 0u, 0u, 1u, 25u, 0u, total, frameBytes, 0xFFFFFFFFu, 0u}) {
            put32(strh, value);
        }
        for (uint16_t value : {uint16_t{0}, uint16_t{0}, uint16_t{720}, uint16_t{576}}) {
            put16(strh, value);
        }
        Bytes strf;
        for (uint32_t value : {40u, 720u, 576u}) {
            put32(strf, value);
        }
        put16(strf, 1);
        put16(strf, 24);
        putFourcc(strf, "dvsd");
        for (uint32_t value : {frameBytes, 0u, 0u, 0u, 0u}) {
            put32(strf, value);
        }
        Bytes indx;
        put16(indx, 4);  // longs per entry
        indx.push_back(0);
        indx.push_back(0);  // AVI_INDEX_OF_INDEXES
        // Two entries are in use, 16 bytes each: the file position of an index chunk, its size
        // with the chunk header, and the number of frames it covers.
        put32(indx, 2);
        putFourcc(indx, "00dc");
        for (int i = 0; i < 3; ++i) {
            put32(indx, 0);
        }
        put64(indx, firstIndex);
        put32(indx, firstIndexBytes);
        put32(indx, static_cast<uint32_t>(firstCount));
        put64(indx, secondIndex);
        put32(indx, secondIndexBytes);
        put32(indx, static_cast<uint32_t>(frames.size() - firstCount));
        const Bytes strl =
            riffList("strl", append(append(riffChunk("strh", strh), riffChunk("strf", strf)),
                                    riffChunk("indx", indx)));
        Bytes dmlh(248, 0);
        // The frame total, low byte first: 300 is stored as 2C 01, and the bytes after it stay 0.
        dmlh[0] = static_cast<uint8_t>(total);
        dmlh[1] = static_cast<uint8_t>(total >> 8);
        return append(riffList("hdrl", append(riffChunk("avih", avih), strl)),
                      riffList("odml", riffChunk("dmlh", dmlh)));
    };
    const size_t headerBytes = headers(0, 0, 0, 0).size();
    // The header lists come to 532 bytes, so the first movi list starts at 544, after the 12 bytes
    // of "RIFF", size and form type.
    const uint64_t firstMovi = 12 + headerBytes;
    const Bytes movi1 = moviWithIndex(frames, 0, firstCount, firstMovi, firstMovi);
    const uint64_t secondMovi = secondForm + 12;
    // The list's own position serves as the base too, so the entries stay small however far into
    // the file `secondForm` lies.
    const Bytes movi2 = moviWithIndex(frames, firstCount, frames.size(), secondMovi, secondMovi);
    // Each index chunk closes its list: 8 bytes of chunk header, 24 of
    // fields, 8 per entry.
    const uint32_t index1 = 32 + 8 * static_cast<uint32_t>(firstCount);
    const uint32_t index2 = 32 + 8 * static_cast<uint32_t>(frames.size() - firstCount);
    // An index chunk's position is the end of its list less its own length, 48 bytes for two
    // frames. This holds because an index body of 24 + 8 bytes per entry is even and gets no pad
    // byte.
    const Bytes header = headers(firstMovi + movi1.size() - index1,
                                 secondMovi + movi2.size() - index2, index1, index2);
    const uint64_t junkAt = firstMovi + movi1.size();
    // The JUNK chunk needs 8 bytes for its header even when it pads nothing, and RIFF chunks start
    // at even offsets. A `secondForm` that is too near or odd is refused before the file is
    // created.
    if (header.size() != headerBytes || secondForm < junkAt + 8 || secondForm % 2 != 0) {
        return false;
    }

    Bytes start;
    putFourcc(start, "RIFF");
    // A RIFF size leaves out its own 8 header bytes, so the first form ends exactly at
    // `secondForm`; the JUNK size below covers the gap up to the same place.
    put32(start, static_cast<uint32_t>(secondForm - 8));
    putFourcc(start, "AVI ");
    start = append(append(start, header), movi1);
    putFourcc(start, "JUNK");
    put32(start, static_cast<uint32_t>(secondForm - junkAt - 8));
    Bytes second;
    putFourcc(second, "RIFF");
    put32(second, static_cast<uint32_t>(4 + movi2.size()));
    putFourcc(second, "AVIX");
    second = append(second, movi2);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // The seek goes past the end of what has been written; the write after it extends the file,
    // and the gap reads as zeros. The first step that fails stops the chain.
    bool ok = std::fwrite(start.data(), 1, start.size(), file) == start.size() &&
              fseeko(file, static_cast<off_t>(secondForm), SEEK_SET) == 0 &&
              std::fwrite(second.data(), 1, second.size(), file) == second.size();
    // fclose stands first in the condition so that the file is closed even after a failed write;
    // it also flushes buffered data, so its own failure counts.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace zeb::test
