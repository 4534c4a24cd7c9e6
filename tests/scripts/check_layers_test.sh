#!/usr/bin/env bash
# Plants one include or folder at a time into a copy of the source tree and
# checks that scripts/check-layers.sh refuses each, and passes the clean copy.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/scripts"
    cp -r "$root/src" "$root/tool" "$root/include" "$work/tree/"
    cp "$root/scripts/check-layers.sh" "$work/tree/scripts/"
}

copy
"$work/tree/scripts/check-layers.sh" >/dev/null 2>&1 || { echo "the clean tree fails"; exit 1; }

# file | line planted at its top | what it breaks
plants=(
    'tool/input/raw_stream.cpp|#include "picture/png_writer.h"|input reaches up into picture'
    'tool/picture/naming.cpp|#include "tape/shot_finder.h"|picture reaches up into tape'
    'tool/tape/frames.cpp|#include "commands/batch.h"|tape reaches up into commands'
    'tool/common/common.cpp|#include "input/sources.h"|common reaches up into input'
    'tool/common/common.cpp|#include "format/geometry.h"|common reaches the format layer'
    'tool/commands/info.cpp|#include "bitstream/vlc.h"|a room reaches the decoding layers'
    'tool/picture/encode.cpp|#include "output/colour.h"|a room reaches the output layer'
    'tool/tape/frames.cpp|#include "reference/staged_decoder.h"|a room reaches the reference decoder'
    'src/pipeline/converter.cpp|#include "input/raw_stream.h"|the library includes the tool'
    'src/format/geometry.cpp|#include "pipeline/converter.h"|a library layer includes upwards'
    'tool/input/sources.cpp|#include "nowhere/missing.h"|a quoted header that is none of ours'
)
failures=0
for plant in "${plants[@]}"; do
    IFS='|' read -r file line what <<<"$plant"
    copy
    { echo "$line"; cat "$work/tree/$file"; } >"$work/tree/$file.new"
    mv "$work/tree/$file.new" "$work/tree/$file"
    if "$work/tree/scripts/check-layers.sh" >/dev/null 2>&1; then
        echo "not caught: $what ($file: $line)"
        failures=$((failures + 1))
    fi
done

# A folder outside the rooms, and a source file beside main.cpp.
copy
mkdir "$work/tree/tool/misc" && touch "$work/tree/tool/misc/x.cpp"
if "$work/tree/scripts/check-layers.sh" >/dev/null 2>&1; then
    echo "not caught: a folder outside the rooms"
    failures=$((failures + 1))
fi
copy
echo '#include "commands/batch.h"' >"$work/tree/tool/helper.cpp"
if "$work/tree/scripts/check-layers.sh" >/dev/null 2>&1; then
    echo "not caught: a source file beside main.cpp"
    failures=$((failures + 1))
fi
exit $((failures > 0))
