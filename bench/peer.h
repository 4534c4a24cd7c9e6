// The peer decoder used for comparison: libavcodec's DV decoder and
// libswscale, through their public API only. Built when both libraries'
// development files are installed (ZEB_BENCH_PEER).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;

namespace zeb::bench {

class PeerDecoder {
  public:
    // Opens the DV decoder on `threads` slice threads (one by default, as
    // the library under test uses by default) and holds `frame`, one raw
    // DIF frame, as a packet.
    explicit PeerDecoder(const std::vector<uint8_t>& frame, int32_t threads = 1);
    ~PeerDecoder();
    PeerDecoder(const PeerDecoder&) = delete;
    PeerDecoder& operator=(const PeerDecoder&) = delete;

    const std::string& error() const { return error_; }

    // Decodes the packet into the decoder's planes; false on failure.
    bool decode();
    // Converts the last decoded picture to BGR24 at width x height with
    // bicubic scaling (the scaler is set up on first use); false on failure.
    bool scaleToBgr(int32_t width, int32_t height);
    // The same with a scaler of the given quality on `threads` threads:
    // Bicubic as above, or Lanczos with accurate rounding and full chroma
    // interpolation (the peer's best, beside the high path).
    enum class Scaling { Bicubic, LanczosAccurate };
    bool scaleToBgr(int32_t width, int32_t height, Scaling scaling, int32_t threads);

  private:
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVFrame* bgrFrame_ = nullptr;  // the threaded scaler's output
    Scaling scaling_ = Scaling::Bicubic;
    int32_t scalerThreads_ = 1;
    std::unique_ptr<uint8_t[]> bgr_;  // not cleared: the scaler writes every byte
    int32_t bgrWidth_ = 0;
    int32_t bgrHeight_ = 0;
    std::string error_;
};

}  // namespace zeb::bench
