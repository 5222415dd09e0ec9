#!/usr/bin/env python3
"""Writes the seed inputs of the home-screen targets: layouts in both property-list
forms, and theme folders cut into the records ThemeFolderFuzz.cpp reads."""
import os, plistlib, struct, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
APPS = ["com.apple.mobilecal", "com.apple.camera", "com.apple.mobiletimer", "com.apple.weather", "com.apple.Maps"]


def layout_seeds():
    folder = {"displayName": "Utilities", "listType": "folder", "iconLists": [["com.apple.Maps", "com.apple.Music"]]}
    state = {"iconLists": [APPS[:3] + [folder], APPS[3:]], "buttonBar": ["com.apple.Music", "com.apple.camera"]}
    out = os.path.join(HERE, "corpus_layout")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "pages_xml"), "wb") as f:
        plistlib.dump(state, f, fmt=plistlib.FMT_XML)
    with open(os.path.join(out, "pages_binary"), "wb") as f:
        plistlib.dump(state, f, fmt=plistlib.FMT_BINARY)
    # Many pages sharing one list: small in binary form, large when read.
    wide = {"iconLists": [APPS] * 300, "buttonBar": APPS}
    with open(os.path.join(out, "shared_pages_binary"), "wb") as f:
        plistlib.dump(wide, f, fmt=plistlib.FMT_BINARY)


def png(width, height, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def record(kind, data):
    return bytes([kind]) + struct.pack("<H", len(data)) + data


def theme_seeds():
    gif_dir = os.path.join(HERE, "..", "gifcore", "corpus")
    gif = open(os.path.join(gif_dir, "writer_gradient.gif"), "rb").read()
    cropped = open(os.path.join(gif_dir, "writer_cropped_transparent.gif"), "rb").read()
    info = plistlib.dumps({"displayName": "Fuzz", "dateX": "0", "dateY": "height/5.5", "dateFontSize": "10",
                           "dateColor": "#FF4FD8", "dayX": "0", "dayY": "height/3.3", "dayFontSize": "width/2.4",
                           "dayColor": "E8FBFF"})
    still = png(8, 8, (200, 40, 90, 255))
    out = os.path.join(HERE, "corpus_theme")
    os.makedirs(out, exist_ok=True)
    seeds = {
        "calendar_gif": record(0, info) + record(1, gif),
        "calendar_png_dark": record(0, info) + record(2, still) + record(3, cropped),
        "every_file": b"".join(record(k, d) for k, d in
                               [(0, info), (1, gif), (2, still), (3, cropped), (4, gif), (5, still), (6, cropped),
                                (7, still)]),
        "no_info": record(4, gif) + record(7, still),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


layout_seeds()
theme_seeds()
