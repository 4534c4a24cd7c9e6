# shellcheck shell=bash
# What the make_*.sh scripts of this folder share; each sets `script` (its
# name, for messages) and sources this file.
#   needs TOOL...          each on the PATH (ffmpeg and ffprobe: Debian's ffmpeg)
#   needs_photos NAME...   $photos/NAME.jpg of Debian's mate-backgrounds
#   make_work              $work, a folder removed when the script ends
#   ff ARGS...             ffmpeg, quiet, never asking
#   "${bitexact[@]}"       ffmpeg's bit-exact flags, so that one ffmpeg
#                          build makes the same bytes again
#   photo_in JPG ARGS...   ffmpeg reading a photograph with the bit-exact IDCT
#   crop_to W H            the filter that crops a picture about its centre to W:H

photos=/usr/share/backgrounds/mate/nature
# shellcheck disable=SC2154 # `script` is set by the script that sources this file

needs() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null && continue
        case $tool in
            ffmpeg | ffprobe) echo "$script: $tool is needed (apt-get install ffmpeg)" >&2 ;;
            *) echo "$script: $tool is needed" >&2 ;;
        esac
        exit 1
    done
}

needs_photos() {
    local photo
    for photo in "$@"; do
        [ -f "$photos/$photo.jpg" ] ||
            { echo "$script: $photos/$photo.jpg is missing (apt-get install mate-backgrounds)" >&2; exit 1; }
    done
}

make_work() {
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
}

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
# shellcheck disable=SC2034 # used by the scripts that source this file
bitexact=(-fflags +bitexact -flags +bitexact)
photo_in() { ff -flags +bitexact -i "$1" "${@:2}"; }
crop_to() { echo "crop=w='min(iw,trunc(ih*$1/$2/2)*2)':h='min(ih,trunc(iw*$2/$1/2)*2)'"; }
