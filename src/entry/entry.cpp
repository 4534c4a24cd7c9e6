// The C entry point. CNVDV converts with one library-wide Converter, whose
// resampler tables persist between calls and are released when the library
// is unloaded. The map files are looked up in the current directory.
#include "zeb_dv16.h"

#include "pipeline/converter.h"

namespace {

zeb::Converter& libraryConverter() {
    static zeb::Converter converter;
    return converter;
}

}  // namespace

extern "C" ZEB_DV16_API int16_t CNVDV(const char* source, const char* destination, int16_t mode) {
    return zeb::dispatchConversion(libraryConverter(), source, destination,
                                   static_cast<int32_t>(mode));
}
