"""Draws the default icon of exported programs (icon.ico: 16, 32, 48, 64, 128 and 256
pixels): a dark rounded square with three linked boxes, the look of a schematic."""
import sys

from PIL import Image, ImageDraw

S = 256
im = Image.new("RGBA", (S, S), (0, 0, 0, 0))
d = ImageDraw.Draw(im)
d.rounded_rectangle((8, 8, S - 8, S - 8), radius=40, fill=(38, 52, 74, 255))
boxes = [(40, 50, 110, 110), (146, 50, 216, 110), (93, 150, 163, 210)]
d.line((110, 80, 146, 80), fill=(250, 190, 60, 255), width=10)
d.line((181, 110, 181, 130, 128, 130, 128, 150), fill=(250, 190, 60, 255), width=10, joint="curve")
for b in boxes:
    d.rounded_rectangle(b, radius=10, fill=(120, 180, 230, 255), outline=(230, 240, 250, 255), width=6)
im.save(sys.argv[1], sizes=[(16, 16), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)])
