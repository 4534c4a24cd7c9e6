#!/usr/bin/env bash
# Checks that the layers under src/ include only downwards:
#   base < format < {bitstream, reconstruct} < output < preview < pipeline < entry
# A file may include headers of its own folder and of lower layers, and the
# public header; bitstream and reconstruct do not include each other.
# reference/ (test-only decoders) and toolkit/ (helpers of the tool and the
# tests) may include any layer below entry, but nothing else includes them.
# The public header includes system headers only.
#
# Given the shared library and the reference and toolkit archives, also
# checks that no function or object defined in those archives is in the
# library, nor any symbol named ...Reference.
#   scripts/check-layers.sh [libZEB_DV16.so libzeb_reference.a libzeb_toolkit.a]
set -euo pipefail
cd "$(dirname "$0")/.."

python3 - <<'PY'
import os
import re
import sys

rank = {"base": 0, "format": 1, "bitstream": 2, "reconstruct": 2, "output": 3,
        "preview": 4, "pipeline": 5, "entry": 6}
apart = {"reference", "toolkit"}  # beside the layers, above all but entry
include = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def allowed(folder, target):
    if target == folder:
        return True
    if folder in apart:
        return target in rank and rank[target] < rank["entry"]
    return target in rank and rank[target] < rank[folder]


def target_of(path, quote, name):
    """The src/ folder a project include names, "public" for include/, or
    None for a system header."""
    here = os.path.dirname(path)
    candidates = [os.path.normpath(os.path.join("src", name))]
    if quote == '"':
        candidates.insert(0, os.path.normpath(os.path.join(here, name)))
    for candidate in candidates:
        parts = candidate.split(os.sep)
        if len(parts) >= 3 and parts[0] == "src" and os.path.exists(candidate):
            return parts[1]
    if os.path.exists(os.path.join("include", name)):
        return "public"
    if quote == '"':
        return "missing"
    return None


problems = []
folders = sorted(d for d in os.listdir("src") if os.path.isdir(os.path.join("src", d)))
for folder in folders:
    if folder not in rank and folder not in apart:
        problems.append(f"src/{folder}: a folder outside the layers (add it to check-layers.sh)")
        continue
    for root, _, files in os.walk(os.path.join("src", folder)):
        for file in sorted(files):
            if not file.endswith((".h", ".cpp", ".c", ".inc")):
                continue
            path = os.path.join(root, file)
            with open(path, encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    match = include.match(line)
                    if not match:
                        continue
                    target = target_of(path, match.group(1), match.group(2))
                    if target is None or target == "public":
                        continue
                    if target == "missing":
                        problems.append(f"{path}:{number}: {match.group(2)} is not a header of ours")
                    elif not allowed(folder, target):
                        problems.append(f"{path}:{number}: {folder} includes {match.group(2)}")

for root, _, files in os.walk("include"):
    for file in sorted(files):
        path = os.path.join(root, file)
        with open(path, encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                match = include.match(line)
                if match and match.group(1) == '"':
                    problems.append(f"{path}:{number}: the public header includes {match.group(2)}")

for problem in problems:
    print("check-layers: " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "check-layers: src/ includes only downwards"

[ $# -eq 0 ] && exit 0
if [ $# -ne 3 ]; then
    echo "usage: $0 [LIBRARY REFERENCE_ARCHIVE TOOLKIT_ARCHIVE]" >&2
    exit 2
fi
library=$1
shift

# Every symbol the library defines, dynamic or local. A stripped library
# would pass the checks below without proving anything.
defined=$(nm --defined-only "$library" | awk 'NF == 3 {print $3}' | sort -u)
if ! nm -C --defined-only "$library" | grep ' zeb::' >/dev/null; then
    echo "check-layers: $library has no symbol table to check" >&2
    exit 1
fi
# The functions and objects the archives define themselves (not the inline
# functions and templates they share with the layers below).
kept=$(nm --defined-only "$@" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBR]$/ {print $3}' | sort -u)
if [ -z "$kept" ]; then
    echo "check-layers: no symbols in $*" >&2
    exit 1
fi
leaked=$(comm -12 <(echo "$defined") <(echo "$kept"))
named=$(nm -C --defined-only "$library" | grep 'Reference' || true)
if [ -n "$leaked" ] || [ -n "$named" ]; then
    echo "check-layers: $library holds code of src/reference or src/toolkit:" >&2
    [ -n "$leaked" ] && echo "$leaked" | c++filt >&2
    [ -n "$named" ] && echo "$named" >&2
    exit 1
fi
echo "check-layers: $library holds nothing of src/reference or src/toolkit"
