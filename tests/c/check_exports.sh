#!/usr/bin/env bash
# The shared library must export CNVDV and the zebdv_ API and nothing else of
# ours: every other defined dynamic symbol is a sign that the visibility
# rules slipped.
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort -u)
expected=$(printf '%s\n' CNVDV zebdv_convert_file zebdv_convert_memory zebdv_convert_memory_between zebdv_convert_memory_into zebdv_convert_memory_size zebdv_converter_create \
    zebdv_converter_destroy zebdv_converter_pixel_aspect zebdv_converter_set zebdv_picture_free | sort -u)
if [ "$symbols" != "$expected" ]; then
    echo "unexpected exported symbols in $library:" >&2
    diff <(echo "$expected") <(echo "$symbols") >&2 || true
    exit 1
fi
echo "only CNVDV and the zebdv_ API are exported"
