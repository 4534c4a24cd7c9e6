#!/usr/bin/env bash
# Checks that the library's layers under src/ and the tool's rooms under
# tool/ include only downwards:
#   base < format < {bitstream, reconstruct} < output < preview < pipeline < entry
#   tool: common < input < picture < tape < commands < main.cpp
# A file may include headers of its own folder and of lower ones, and the
# public header; bitstream and reconstruct do not include each other.
# reference/ (test-only decoders) may include any layer below entry, and
# nothing under src/ or tool/ includes it. The tool reaches the library
# through base/ and pipeline/ (the converter, the salvage of damaged frames
# and the picture sinks), and every room but common through format/ where it
# reads or writes DV's own structures (streams and packs, DvfFiles and
# DcFiles, BMP layout, the values of timecodes and dates); no room includes
# the decoding layers (bitstream, reconstruct, output, preview), entry or
# reference.
# The public header includes system headers only.
#
# Given the shared library and the reference archive and tool archives, also
# checks that no function or object defined in those archives is in the
# library, nor any symbol named ...Reference.
#   scripts/check-layers.sh [libZEB_DV16.so libzeb_reference.a libzeb_tool_*.a...]
set -euo pipefail
cd "$(dirname "$0")/.."

python3 - <<'PY'
import os
import re
import sys

rank = {"base": 0, "format": 1, "bitstream": 2, "reconstruct": 2, "output": 3,
        "preview": 4, "pipeline": 5, "entry": 6}
apart = {"reference"}  # beside the layers, above all but entry
rooms = {"common": 0, "input": 1, "picture": 2, "tape": 3, "commands": 4, "main": 5}
# The library's layers each room may include.
reach = {room: {"base", "pipeline"} for room in rooms}
reach["common"] = {"base"}
for room in ("input", "picture", "tape", "commands"):
    reach[room] = {"base", "format", "pipeline"}
include = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def allowed(folder, target):
    if folder in rooms:
        if target[0] == "tool":
            return rooms[target[1]] <= rooms[folder] and (target[1] != folder or folder != "main")
        return target[1] in reach[folder]
    if target[0] == "tool":
        return False
    target = target[1]
    if target == folder:
        return True
    if folder in apart:
        return target in rank and rank[target] < rank["entry"]
    return target in rank and rank[target] < rank[folder]


def target_of(path, quote, name):
    """("src", folder) or ("tool", room) for a project include, "public" for
    include/, "missing" for a quoted name that is none of ours, or None for a
    system header."""
    here = os.path.dirname(path)
    candidates = [os.path.normpath(os.path.join("src", name)),
                  os.path.normpath(os.path.join("tool", name))]
    if quote == '"':
        candidates.insert(0, os.path.normpath(os.path.join(here, name)))
    for candidate in candidates:
        parts = candidate.split(os.sep)
        if len(parts) >= 3 and parts[0] in ("src", "tool") and os.path.isfile(candidate):
            return (parts[0], parts[1])
    if os.path.exists(os.path.join("include", name)):
        return "public"
    if quote == '"':
        return "missing"
    return None


def check(path, folder, problems):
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


def sources(root):
    for where, _, files in os.walk(root):
        for file in sorted(files):
            if file.endswith((".h", ".cpp", ".c", ".inc")):
                yield os.path.join(where, file)


problems = []
for folder in sorted(d for d in os.listdir("src") if os.path.isdir(os.path.join("src", d))):
    if folder not in rank and folder not in apart:
        problems.append(f"src/{folder}: a folder outside the layers (add it to check-layers.sh)")
        continue
    for path in sources(os.path.join("src", folder)):
        check(path, folder, problems)

if os.path.isdir("tool"):
    for entry in sorted(os.listdir("tool")):
        path = os.path.join("tool", entry)
        if os.path.isdir(path):
            if entry not in rooms or entry == "main":
                problems.append(f"{path}: a folder outside the rooms (add it to check-layers.sh)")
                continue
            for file in sources(path):
                check(file, entry, problems)
        elif entry.endswith((".h", ".cpp")):
            if entry != "main.cpp":
                problems.append(f"{path}: only main.cpp lives beside the rooms")
            check(path, "main", problems)

for path in sources("include"):
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            match = include.match(line)
            if match and match.group(1) == '"':
                problems.append(f"{path}:{number}: the public header includes {match.group(2)}")

for problem in problems:
    print("check-layers: " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "check-layers: src/ and tool/ include only downwards"

[ $# -eq 0 ] && exit 0
if [ $# -lt 3 ]; then
    echo "usage: $0 [LIBRARY REFERENCE_ARCHIVE TOOL_ARCHIVE...]" >&2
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
    echo "check-layers: $library holds code of src/reference or of the tool:" >&2
    [ -n "$leaked" ] && echo "$leaked" | c++filt >&2
    [ -n "$named" ] && echo "$named" >&2
    exit 1
fi
echo "check-layers: $library holds nothing of src/reference or of the tool"
