#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG. Run after changing
# app/icons/ondrix.svg; the PNGs are kept in the tree so that building needs
# no SVG renderer (rsvg-convert comes with librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../app/icons"
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" ondrix.svg -o "ondrix-${size}.png"
done
