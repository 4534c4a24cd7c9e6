#!/usr/bin/env bash
# The shared library must export CNVDV and nothing else of ours: every other
# defined dynamic symbol is a sign that the visibility rules slipped.
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort -u)
if [ "$symbols" != "CNVDV" ]; then
    echo "unexpected exported symbols in $library:" >&2
    echo "$symbols" >&2
    exit 1
fi
echo "only CNVDV is exported"
