#!/usr/bin/env bash
# Draws the about box picture: a yellow folder with a green upward arrow (the program sends files up to a
# server). Drawn at four times the size and scaled down so the edges are smooth; stored as a small baseline
# JFIF at 45 x 45, the size the about box shows it at.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 180x180 xc:'#f0f0f0' \
  -stroke '#8a6d1c' -strokewidth 6 \
  -fill '#e8b830' -draw 'roundrectangle 14,44 90,80 10,10' \
  -fill '#f6d258' -draw 'roundrectangle 14,62 166,160 12,12' \
  -stroke '#1d5e1d' -strokewidth 6 -fill '#3aa83a' \
  -draw 'polygon 90,14 140,72 108,72 108,134 72,134 72,72 40,72' \
  -resize 45x45 -strip -interlace none -sampling-factor 2x2 -quality 92 \
  jpeg:program-icon.jpg
