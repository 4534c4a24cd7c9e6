#!/usr/bin/env bash
# Measures the change of the DC picture between neighbouring frames within
# shots and at cuts, the figures behind the picture-cut threshold of
# `dvstill index`. Makes one 625-line 4:3 shot of 25 frames for each of
# eight camera movements over each photograph of Debian's mate-backgrounds
# package (/usr/share/backgrounds/mate/nature/*.jpg), encoded with ffmpeg's
# DV encoder into a scratch folder in /dev/shm, and runs zeb_cut_survey on
# them: within-shot pairs are the neighbouring frames of each shot, cuts are
# the last frame of every shot against the first frame of every shot of
# another photograph.
#
# Movements (every shot with temporal grain, as a camera's):
#   still     tripod, heavier grain            panslow  3 pixels a frame
#   panfast   16 pixels a frame                whip     48 pixels a frame
#   tilt      8 pixels a frame downwards       zoom     1.5 % a frame
#   field     interlaced pan, 12 pixels a field, 2-4-8 blocks where the fields differ
#   exposure  still, brightness rising 0.6 % a frame (an iris opening)
#
#   bench/cut_survey.sh BUILD_DIR [SCRATCH_DIR]
set -euo pipefail

build="${1:?usage: cut_survey.sh BUILD_DIR [SCRATCH_DIR]}"
scratch="${2:-/dev/shm/zeb_cut_survey}"
photos=/usr/share/backgrounds/mate/nature

command -v ffmpeg >/dev/null || { echo "cut_survey: ffmpeg is needed (apt-get install ffmpeg)" >&2; exit 1; }
ls "$photos"/*.jpg >/dev/null 2>&1 || { echo "cut_survey: no photographs in $photos (apt-get install mate-backgrounds)" >&2; exit 1; }
[ -x "$build/zeb_cut_survey" ] || { echo "cut_survey: build zeb_cut_survey first (cmake --build $build --target zeb_cut_survey)" >&2; exit 1; }

mkdir -p "$scratch"
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
dv=(-pix_fmt yuv420p -c:v dvvideo -aspect 4:3 -f dv)
yuv="scale=out_color_matrix=bt601:out_range=tv,format=yuv420p"
grain="noise=alls=5:allf=t"
# The photograph cropped about its centre to 4:3, then scaled to a height.
fourthree() { echo "crop=w='min(iw,trunc(ih*4/3/2)*2)':h='min(ih,trunc(iw*3/4/2)*2)',scale=-2:$1:flags=lanczos"; }

for photo in "$photos"/*.jpg; do
    name="$(basename "$photo" .jpg)"
    in=(-loop 1 -framerate 25 -i "$photo")
    window() { echo "crop=768:576:x='$1':y='$2',scale=720:576:flags=lanczos"; }
    ff "${in[@]}" -vf "$(fourthree 576),scale=720:576,noise=alls=12:allf=t,$yuv" -frames:v 25 "${dv[@]}" "$scratch/$name-still.dv"
    ff "${in[@]}" -vf "$(fourthree 900),$(window 'n*3' 100),$grain,$yuv" -frames:v 25 "${dv[@]}" "$scratch/$name-panslow.dv"
    ff "${in[@]}" -vf "$(fourthree 900),$(window 'n*16' 100),$grain,$yuv" -frames:v 25 "${dv[@]}" "$scratch/$name-panfast.dv"
    ff "${in[@]}" -vf "$(fourthree 1600),$(window 'n*48' 300),$grain,$yuv" -frames:v 25 "${dv[@]}" "$scratch/$name-whip.dv"
    ff "${in[@]}" -vf "$(fourthree 900),$(window 100 'n*8'),$grain,$yuv" -frames:v 25 "${dv[@]}" "$scratch/$name-tilt.dv"
    ff "${in[@]}" -vf "$(fourthree 1152),zoompan=z='pow(1.015,on)':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=720x576:fps=25,$grain,$yuv" \
        -frames:v 25 "${dv[@]}" "$scratch/$name-zoom.dv"
    ff -loop 1 -framerate 50 -i "$photo" \
        -vf "$(fourthree 900),$(window 'n*12' 100),tinterlace=mode=interleave_bottom,$grain,scale=out_color_matrix=bt601:out_range=tv:interl=1,format=yuv420p,setfield=bff" \
        -frames:v 25 -flags +ildct "${dv[@]}" "$scratch/$name-field.dv"
    ff "${in[@]}" -vf "$(fourthree 576),scale=720:576,eq=brightness='-0.08+0.006*n':eval=frame,$grain,$yuv" -frames:v 25 "${dv[@]}" "$scratch/$name-exposure.dv"
done

"$build/zeb_cut_survey" "$build" "$scratch"/*.dv
