#!/usr/bin/env bash
# Draws the button pictures and the program icon with ImageMagick. The PNGs are committed; run this only
# to change them. Output carries no time stamps, so a re-run without changes leaves the files identical.
set -euo pipefail
cd "$(dirname "$0")"

draw() { # draw <output> <size> <mvg...>
    local out=$1 size=$2
    shift 2
    convert -size "${size}x${size}" xc:none "$@" -strip -define png:exclude-chunks=date,time "PNG32:$out"
}

# Tool bar pictures, 24 x 24.
draw upload.png 24 \
    -fill '#8a8f99' -stroke '#4a4f58' -draw 'roundrectangle 2,15 21,21 2,2' \
    -fill '#c9ced6' -stroke none -draw 'rectangle 4,17 19,18' \
    -fill '#2f9e44' -stroke '#1b6e2c' -draw 'polygon 12,1 20,9 15,9 15,14 9,14 9,9 4,9'
draw settings.png 24 \
    -fill '#7b828d' -stroke '#454b54' -strokewidth 1 \
    -draw 'translate 12,12 rectangle -2,-11 2,11' \
    -draw 'translate 12,12 rotate 45 rectangle -2,-11 2,11' \
    -draw 'translate 12,12 rotate 90 rectangle -2,-11 2,11' \
    -draw 'translate 12,12 rotate 135 rectangle -2,-11 2,11' \
    -draw 'circle 12,12 12,4' \
    -fill '#e9ecef' -draw 'circle 12,12 12,8.5'
draw about.png 24 \
    -fill '#1c6dd0' -stroke '#124a8f' -draw 'circle 12,12 12,1.5' \
    -fill white -stroke none -draw 'circle 12,6.5 12,4.5' -draw 'rectangle 10,10 14,19'
draw close.png 24 \
    -fill '#d63031' -stroke '#8e1f1f' -draw 'circle 12,12 12,1.5' \
    -stroke white -strokewidth 3 -draw 'line 7.5,7.5 16.5,16.5' -draw 'line 16.5,7.5 7.5,16.5'
draw save.png 24 \
    -fill '#2d5fa8' -stroke '#1a3a6b' -draw 'polygon 2,2 19,2 22,5 22,22 2,22' \
    -fill '#dfe6ee' -stroke none -draw 'rectangle 6,3 17,9' \
    -fill '#2d5fa8' -draw 'rectangle 13,4 15,8' \
    -fill white -draw 'rectangle 5,13 19,21' \
    -fill '#9aa5b1' -draw 'line 7,16 17,16' -draw 'line 7,18 17,18'
draw back.png 24 \
    -fill '#1c7ed6' -stroke '#145a9c' -draw 'polygon 2,12 11,3 11,8 21,8 21,16 11,16 11,21'

# Small pictures of the "Setup" page, 16 x 16.
draw folder.png 16 \
    -fill '#e0a526' -stroke '#9c6d0c' -draw 'polygon 1,3 6,3 7,5 14,5 14,13 1,13' \
    -fill '#f7d26a' -draw 'polygon 1,13 3,7 15,7 14,13'
draw connection-test.png 16 \
    -fill '#3b8fd9' -stroke '#1f5d94' -draw 'rectangle 1,2 9,8' -draw 'rectangle 6,8 14,14' \
    -fill '#cfe6fb' -stroke none -draw 'rectangle 2,3 8,7' -draw 'rectangle 7,9 13,13' \
    -fill '#f5c211' -stroke '#8a6b00' -draw 'polygon 11,0 8,6 11,6 9,11 14,4 11,4 13,0'

# Program icon: a catalog sheet going up, drawn large and scaled down.
draw program-256.png 256 \
    -fill '#1c6dd0' -stroke '#124a8f' -strokewidth 6 -draw 'roundrectangle 8,8 248,248 40,40' \
    -fill white -stroke '#c9d6e8' -strokewidth 4 -draw 'polygon 60,44 160,44 196,80 196,212 60,212' \
    -fill '#dfe6ee' -stroke none -draw 'polygon 160,44 196,80 160,80' \
    -fill '#9aa5b1' -draw 'rectangle 80,100 176,110' -draw 'rectangle 80,124 176,134' -draw 'rectangle 80,148 150,158' \
    -fill '#2f9e44' -stroke '#1b6e2c' -strokewidth 5 -draw 'polygon 196,118 240,168 214,168 214,230 178,230 178,168 152,168'
convert program-256.png -resize 64x64 -strip -define png:exclude-chunks=date,time PNG32:program-64.png
