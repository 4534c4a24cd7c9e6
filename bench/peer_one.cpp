// The peer's counterpart of zeb_one: one raw DIF frame decoded by libavcodec
// and scaled to BGR24 by libswscale, once, inside the function onePeer
// (callgrind --toggle-collect=onePeer). Setting up the decoder and the
// scaler is part of it, as opening the map files and building the
// resampler's tables is part of a CNVDV call.
//   zeb_one_peer RAW.dv WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "peer.h"

extern "C" __attribute__((noinline)) int onePeer(const std::vector<uint8_t>* frame, int width,
                                                 int height) {
    zeb::bench::PeerDecoder peer(*frame);
    if (!peer.decode() || !peer.scaleToBgr(width, height)) {
        std::fprintf(stderr, "zeb_one_peer: %s\n", peer.error().c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zeb_one_peer RAW.dv WIDTH HEIGHT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    return onePeer(&frame, std::atoi(argv[2]), std::atoi(argv[3]));
}
