// The info command: what a source holds, as text or as JSON.
#pragma once

#include <string>

namespace dvstill {

// Prints the kind, line system, aspect, coded and output size of `path`
// and, for a DV still or each frame of a raw stream, whether the VAUX
// source-control pack was found and how many video DIF blocks carry a
// non-zero STA; and the chroma siting that high-quality stills of it get
// and why (found with the map files in `mapFolder`). Throws a Failure when
// the file cannot be read or recognised. Csv (a stream's only): one row per
// frame for a spreadsheet instead.
enum class InfoFormat { Text, Json, Csv };
void printInfo(const std::string& path, InfoFormat format, const std::string& mapFolder);

}  // namespace dvstill
