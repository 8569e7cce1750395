#!/bin/sh
# Rebuilds the decoder fixtures from src.pam with ImageMagick, an encoder
# independent of ours. Run from this folder; the results are committed.
set -eu
python3 - <<'PY'
# 5 x 3 RGBA: distinct colours, one half-transparent and one clear pixel.
px = [
    (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255), (0, 255, 255, 255),
    (255, 0, 255, 255), (255, 255, 255, 255), (0, 0, 0, 255), (128, 64, 32, 255), (32, 64, 128, 255),
    (10, 20, 30, 255), (200, 150, 100, 255), (90, 90, 90, 255), (40, 200, 40, 128), (0, 0, 0, 0),
]
with open("src.pam", "wb") as f:
    f.write(b"P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n")
    f.write(bytes(c for p in px for c in p))
PY
# The same picture without alpha, for the formats that have none here.
convert src.pam -background white -alpha remove -alpha off opaque.ppm
convert src.pam PNG32:rgba.png
convert src.pam -interlace PNG PNG32:rgba_adam7.png
convert src.pam -depth 16 PNG64:rgba16.png
convert opaque.ppm PNG8:palette.png
convert src.pam -define webp:lossless=true rgba.webp
convert opaque.ppm -quality 100 -sampling-factor 1x1 opaque.jpg
convert opaque.ppm BMP3:opaque24.bmp
convert opaque.ppm -type Palette BMP3:opaque8.bmp
convert opaque.ppm -define bmp:subtype=RGB565 BMP:opaque565.bmp
convert src.pam -define bmp:subtype=ARGB8888 BMP:rgba32.bmp
# GIF keeps no partial alpha: the picture five times larger (so that all
# four interlace passes carry rows) with the half-transparent pixel clear.
convert src.pam -sample 500% big.pam
python3 - <<'PY'
data = bytearray(open("big.pam", "rb").read())
start = data.index(b"ENDHDR\n") + 7
for i in range(start, len(data), 4):
    if data[i + 3] < 255:
        data[i:i + 4] = bytes(4)
open("big.pam", "wb").write(data)
PY
convert big.pam -interlace GIF interlaced.gif
rm big.pam
# Two frames: the first is the picture, the second plain blue.
convert -size 5x3 xc:blue second.ppm
convert -delay 10 opaque.ppm second.ppm -loop 0 anim.gif
convert -delay 10 opaque.ppm second.ppm -loop 0 -define webp:lossless=true anim.webp
rm second.ppm
