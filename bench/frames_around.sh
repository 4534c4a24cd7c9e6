#!/usr/bin/env bash
# Stills with the frames around them, measured: makes short raw DV streams
# with ffmpeg from photographs of Debian's mate-backgrounds package (a hold,
# a slow pan, a fast pan, two objects moving over a still picture, a cut
# between two shots; camera-like noise that changes every frame, encoded from
# ordinary 4:2:0 and 4:1:1 planes), keeps the clean pictures they were made
# from, and runs zeb_frames_around on the middle frame of each.
#
#   bench/frames_around.sh BUILD [NOISE]
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD [NOISE]}" && pwd)
noise=${2:-8}
photos=/usr/share/backgrounds/mate/nature
for photo in Dune LadyBird Garden; do
    [ -f "$photos/$photo.jpg" ] || { echo "needs $photos/$photo.jpg (apt-get install mate-backgrounds)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sequence NAME PHOTO SYSTEM SPEED [OBJECTS]: 7 frames, the picture moving
# SPEED pixels a frame; OBJECTS adds two squares moving on their own.
sequence() {
    local name=$1 photo=$2 system=$3 speed=$4 objects=${5:-}
    local width height rate format
    if [ "$system" = 625 ]; then width=768 height=576 rate=25 format=yuv420p
    else width=640 height=480 rate=30000/1001 format=yuv411p; fi
    local graph="[0]scale=2*$width:-2,crop=$width*1.5:ih*0.8:x='20+n*$speed':y=40,scale=$width:$height:flags=lanczos,setsar=1"
    if [ -n "$objects" ]; then
        graph="$graph[bg];[bg][1]overlay=x='100+n*30':y=200[a];[a][2]overlay=x='500-n*20':y=350"
    fi
    ffmpeg -v error -y -framerate 25 -loop 1 -i "$photos/$photo.jpg" \
        -f lavfi -i "color=red:s=120x90:r=25" -f lavfi -i "color=white:s=60x60:r=25" \
        -filter_complex "$graph,format=rgb24" -frames:v 7 -f rawvideo "$work/$name.rgb"
    ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s ${width}x$height -r $rate -i "$work/$name.rgb" \
        -vf "scale=720:$height:flags=lanczos,noise=alls=$noise:allf=t,setsar=1" -pix_fmt $format \
        -c:v dvvideo -f dv "$work/$name.dv"
}

sequence hold625 Dune 625 0
sequence pan625 Dune 625 3
sequence fast625 LadyBird 625 24
sequence objects625 Garden 625 0 objects
sequence hold525 LadyBird 525 0
sequence pan525 Garden 525 3
# A cut after frame 2: the hold of Dune, then the fast pan of LadyBird.
head -c $((3 * 144000)) "$work/hold625.dv" >"$work/cut625.dv"
tail -c +$((3 * 144000 + 1)) "$work/fast625.dv" >>"$work/cut625.dv"
head -c $((3 * 768 * 576 * 3)) "$work/hold625.rgb" >"$work/cut625.rgb"
tail -c +$((3 * 768 * 576 * 3 + 1)) "$work/fast625.rgb" >>"$work/cut625.rgb"

echo "noise $noise; frame 3 of each (cut625: frames 2 and 3, either side of the cut)"
for name in hold625 pan625 fast625 objects625 hold525 pan525; do
    (cd "$work" && "$build/zeb_frames_around" "$build" "$name.dv" "$name.rgb" 3)
done
for frame in 2 3; do
    (cd "$work" && "$build/zeb_frames_around" "$build" cut625.dv cut625.rgb $frame)
done
