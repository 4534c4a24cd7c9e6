// One DV still conversion and nothing else, for instruction counts
// (callgrind) and heap profiles (massif). Run it in a folder that holds the
// map files:
//   zeb_one SOURCE DESTINATION MODE
// The conversion sits in the function oneOurs, so that a profiler can count
// it alone (callgrind --toggle-collect=oneOurs). The program links nothing
// but the library, so that a heap profile shows the conversion's own blocks.
#include <cstdio>
#include <cstdlib>

#include "zeb_dv16.h"

extern "C" __attribute__((noinline)) int oneOurs(const char* source, const char* destination,
                                                 int16_t mode) {
    return CNVDV(source, destination, mode);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zeb_one SOURCE DESTINATION MODE\n");
        return 2;
    }
    const int result = oneOurs(argv[1], argv[2], static_cast<int16_t>(std::atoi(argv[3])));
    if (result != CNVDV_OK) {
        std::fprintf(stderr, "zeb_one: CNVDV returned %d\n", result);
        return 1;
    }
    return 0;
}
