#!/usr/bin/env bash
# Instruction counts (callgrind) and peak heap (massif) of one conversion of
# a DvfFile fixture, ours against the peer's decode + scale to BGR24 of the
# same frame (unwrapped by tools/unwrap_dvf.py) when zeb_one_peer was built.
# Needs valgrind (apt-get install valgrind) and python3.
#
#   bench/profile.sh [BUILD_DIR] [FIXTURE]    (default: build photo625)
#
# Leaves the raw profiles in /dev/shm/zeb_profile/ and prints:
#   - the instructions of CNVDV alone (callgrind --toggle-collect=oneOurs),
#     of the peer's one-shot decode + scale, and their ratio;
#   - the functions of ours with the most instructions, self and inclusive;
#   - the peak heap of ours in modes 0 and 2, and of the peer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
fixture="${2:-photo625}"
data="$root/tests/data"
command -v valgrind >/dev/null || { echo "profile: valgrind is needed" >&2; exit 1; }
[ -x "$build/zeb_one" ] || { echo "profile: build zeb_one first (cmake --build $build --target zeb_one)" >&2; exit 1; }

work=/dev/shm/zeb_profile
[ -d /dev/shm ] || work="${TMPDIR:-/tmp}/zeb_profile"
rm -rf "$work"
mkdir -p "$work"
cp "$build/DV_NTSC.map" "$build/DV_PAL.map" "$data/$fixture.dvf" "$work/"
python3 "$root/tools/unwrap_dvf.py" "$data/$fixture.dvf" "$work/$fixture.dv"
cd "$work"
# The square-pixel size the still converts to, as the peer scales it.
case "$(head -c 11 "$fixture.dvf" | tail -c 3)" in
    SD6*) width=768 height=576 ;;
    *) width=640 height=480 ;;
esac
case "$fixture" in
    *w) [ "$width" = 768 ] && width=1024 || width=852 ;;
esac

total() { sed -n 's/^summary: //p' "$1"; }
peak() { grep -o 'mem_heap_B=[0-9]*' "$1" | cut -d= -f2 | sort -n | tail -1; }

valgrind -q --tool=callgrind --toggle-collect=oneOurs --callgrind-out-file=ours.callgrind \
    "$build/zeb_one" "$fixture.dvf" ours.bmp 0
ours=$(total ours.callgrind)
echo "ours: CNVDV $fixture.dvf, mode 0:   $ours instructions"
if [ -x "$build/zeb_one_peer" ]; then
    valgrind -q --tool=callgrind --toggle-collect=onePeer --callgrind-out-file=peer.callgrind \
        "$build/zeb_one_peer" "$fixture.dv" "$width" "$height"
    peer=$(total peer.callgrind)
    echo "peer: decode + scale ${width}x$height:   $peer instructions"
    awk -v a="$ours" -v b="$peer" 'BEGIN { printf "ours / peer:                     %.2f\n", a / b }'
fi

echo
echo "ours, self instructions by function:"
callgrind_annotate ours.callgrind 2>/dev/null | grep -E '^ *[0-9,]+ \(' | sed -n '2,13p' || true
echo
echo "ours, inclusive instructions by function:"
callgrind_annotate --inclusive=yes ours.callgrind 2>/dev/null | grep -E '^ *[0-9,]+ \(' |
    grep -E 'zeb::' | head -16 || true
if [ -x "$build/zeb_one_peer" ]; then
    echo
    echo "peer, inclusive instructions of its steps (set-up, decode, scale):"
    callgrind_annotate --inclusive=yes peer.callgrind 2>/dev/null |
        grep -E 'PeerDecoder::|sws_getContext|sws_scale|avcodec_send_packet' |
        grep -E '^ *[0-9,]+ \(' | head -8 || true
fi

echo
for mode in 0 2; do
    valgrind -q --tool=massif --massif-out-file="ours$mode.massif" \
        "$build/zeb_one" "$fixture.dvf" ours.bmp "$mode"
    echo "ours: peak heap, mode $mode:    $(peak "ours$mode.massif") bytes"
done
if [ -x "$build/zeb_one_peer" ]; then
    valgrind -q --tool=massif --massif-out-file=peer.massif \
        "$build/zeb_one_peer" "$fixture.dv" "$width" "$height"
    echo "peer: peak heap:              $(peak peer.massif) bytes"
fi
echo "(details: ms_print $work/ours2.massif)"
