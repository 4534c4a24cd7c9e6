// The info command: what a source holds, as text or as JSON.
#pragma once

#include <string>

namespace dvstill {

// Prints the kind, line system, aspect, coded and output size of `path`;
// for a DV still whether the VAUX source-control pack was found and how many
// video DIF blocks carry a non-zero STA; for a stream a summary (frames,
// damage, timecode, recording time, dropped and repeated frames, and its
// recordings), and with `frames` a line for each frame first; and the chroma
// siting that high-quality stills of it get and why (found with the map
// files in `mapFolder`). Throws a Failure when the file cannot be read or
// recognised. Csv (a stream's only): one row per frame for a spreadsheet
// instead.
enum class InfoFormat { Text, Json, Csv };
void printInfo(const std::string& path, InfoFormat format, bool frames,
               const std::string& mapFolder);

}  // namespace dvstill
