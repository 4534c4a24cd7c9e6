// One conversion and nothing else, for instruction counts (callgrind) and
// heap profiles (massif):
//   zeb_one ours SOURCE DESTINATION MODE   CNVDV once; run it in a folder
//                                          that holds the map files
//   zeb_one peer RAW.dv WIDTH HEIGHT       the peer's decode + BGR24 scale
//                                          once (built with the peer)
// The work sits in the functions oneOurs and onePeer, so that a profiler can
// count them alone (callgrind --toggle-collect=oneOurs).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "zeb_dv16.h"
#ifdef ZEB_BENCH_PEER
#include "peer.h"
#endif

extern "C" __attribute__((noinline)) int oneOurs(const char* source, const char* destination,
                                                 int16_t mode) {
    return CNVDV(source, destination, mode);
}

#ifdef ZEB_BENCH_PEER
extern "C" __attribute__((noinline)) int onePeer(const std::vector<uint8_t>* frame, int width,
                                                 int height) {
    zeb::bench::PeerDecoder peer(*frame);
    if (!peer.decode() || !peer.scaleToBgr(width, height)) {
        std::fprintf(stderr, "zeb_one: %s\n", peer.error().c_str());
        return 1;
    }
    return 0;
}
#endif

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "ours") == 0) {
        const int result = oneOurs(argv[2], argv[3], static_cast<int16_t>(std::atoi(argv[4])));
        if (result != CNVDV_OK) {
            std::fprintf(stderr, "zeb_one: CNVDV returned %d\n", result);
            return 1;
        }
        return 0;
    }
#ifdef ZEB_BENCH_PEER
    if (argc == 5 && std::strcmp(argv[1], "peer") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        return onePeer(&frame, std::atoi(argv[3]), std::atoi(argv[4]));
    }
#endif
    std::fprintf(stderr,
                 "usage: zeb_one ours SOURCE DESTINATION MODE\n"
#ifdef ZEB_BENCH_PEER
                 "       zeb_one peer RAW.dv WIDTH HEIGHT\n"
#endif
    );
    return 2;
}
