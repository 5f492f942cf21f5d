#!/usr/bin/env python3
"""Draws the snapshots the control-panel tests leave (a page's or dialog's controls as JSON, from
the stand-in's SimDescribeWindow) as PNG pictures beside them, for people to look at.

    scripts/draw_snapshot.py SNAPSHOT.json [...]      writes SNAPSHOT.png for each
"""
import json
import sys

from PIL import Image, ImageDraw

FACE = (240, 240, 240)
INK = (0, 0, 0)
GREY = (160, 160, 160)


def draw(path):
    with open(path, encoding="utf-8") as f:
        window = json.load(f)
    _, _, width, height = window["px"]
    image = Image.new("RGB", (max(width, 1), max(height, 1)), FACE)
    pen = ImageDraw.Draw(image)
    for control in window["controls"]:
        if not control["visible"]:
            continue
        x, y, w, h = control["px"]
        ink = INK if control["enabled"] else GREY
        kind, text = control["kind"], control["text"]
        if kind == "button" and (control["style"] & 0xF) == 0x7:  # group box
            pen.rectangle([x, y + 6, x + w, y + h], outline=GREY)
            pen.text((x + 8, y), text, fill=ink)
        elif kind == "button" and (control["style"] & 0xF) in (0x3, 0x9):  # check box, radio button
            pen.rectangle([x, y + 1, x + 10, y + 11], outline=ink, fill="white")
            if control.get("check"):
                pen.line([x + 2, y + 6, x + 4, y + 9, x + 9, y + 3], fill=ink, width=2)
            pen.text((x + 14, y), text, fill=ink)
        elif kind == "button":
            pen.rectangle([x, y, x + w, y + h], outline=ink, fill=(225, 225, 225))
            pen.text((x + 4, y + 2), text, fill=ink)
        elif kind == "trackbar":
            low, high = control["range"]
            share = (control["pos"] - low) / (high - low) if high > low else 0
            if w >= h:
                pen.line([x, y + h // 2, x + w, y + h // 2], fill=GREY, width=2)
                pen.rectangle([x + share * (w - 6), y, x + share * (w - 6) + 6, y + h], fill=ink)
            else:
                pen.line([x + w // 2, y, x + w // 2, y + h], fill=GREY, width=2)
                pen.rectangle([x, y + share * (h - 6), x + w, y + share * (h - 6) + 6], fill=ink)
        elif kind == "combobox":
            pen.rectangle([x, y, x + w, y + 20], outline=ink, fill="white")
            items, chosen = control["items"], control["selection"]
            pen.text((x + 3, y + 3), items[chosen] if 0 <= chosen < len(items) else "", fill=ink)
        elif kind == "listview":
            pen.rectangle([x, y, x + w, y + h], outline=ink, fill="white")
            for row, item in enumerate(control["items"]):
                top = y + 3 + 16 * row
                if item["selected"]:
                    pen.rectangle([x + 1, top - 1, x + w - 1, top + 13], fill=(200, 220, 255))
                pen.rectangle([x + 3, top, x + 13, top + 10], outline=ink)
                if item["checked"]:
                    pen.line([x + 5, top + 5, x + 7, top + 8, x + 12, top + 2], fill=ink, width=2)
                pen.text((x + 17, top), item["text"], fill=ink)
        elif kind == "edit":
            pen.rectangle([x, y, x + w, y + h], outline=ink, fill="white")
            pen.text((x + 3, y + 2), text, fill=ink)
        elif "bitmap" in control:
            _, bw, bh = control["bitmap"]
            pen.rectangle([x, y, x + bw, y + bh], outline=GREY, fill=(210, 225, 240))
        elif kind == "static":
            words, line, top = text.split(), "", y
            for word in words:  # wrapped to the control's width, about 6 pixels a character
                if line and len(line) + len(word) + 1 > max(w // 6, 1):
                    pen.text((x, top), line, fill=ink)
                    line, top = word, top + 13
                else:
                    line = (line + " " + word).strip()
            pen.text((x, top), line, fill=ink)
    image.save(path[: -len(".json")] + ".png")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for snapshot in sys.argv[1:]:
        draw(snapshot)
