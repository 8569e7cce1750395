#!/usr/bin/env python3
"""Writes the malformed and foreign shot packages the package tests load.

Run from this folder: python3 make_fixtures.py. The files are committed; the
script documents how each was made. Packages are built with Python's zipfile,
a different zip writer from the application's.
"""
import json
import struct
import zipfile
import zlib


def png(width, height, rgba):
    """An 8-bit RGBA PNG of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    row = b"\x00" + bytes(rgba) * width
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


RED = png(3, 2, (255, 0, 0, 255))


def project(**background):
    return json.dumps({
        "version": "1.0.0",
        "meta": {"created_at": 1, "updated_at": 2, "creator": "Glimara",
                 "canvas": {"width": 3, "height": 2}, "mode": "area", "capture_rect": None},
        "background": dict({"src": "background.png"}, **background),
        "elements": [],
    }, indent=2)


def package(name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(name, "w", method) as z:
        for entry, data in entries:
            z.writestr(entry, data)


def main():
    with open("not-a-zip.snip", "wb") as f:
        f.write(b"this is a text file with a package name\n")
    package("no-project.snip", [("background.png", RED)])
    package("bad-json.snip", [("project.json", '{"meta": {"canvas": '), ("background.png", RED)])
    # The document names an entry that climbs out of a folder, and the
    # archive really holds one by that name.
    package("escape-src.snip", [("project.json", project(src="../../escape.png")),
                                ("../../escape.png", RED), ("background.png", RED)])
    package("absolute-src.snip", [("project.json", project(src="/tmp/absolute.png")),
                                  ("/tmp/absolute.png", RED), ("background.png", RED)])
    # A wallpaper naming a local file that is no picture, and a wallpaper
    # entry whose name climbs out of a folder.
    package("passwd-wallpaper.snip", [("project.json", project(style={"wallpaper": "/etc/passwd"})),
                                      ("background.png", RED)])
    package("escape-wallpaper.snip", [("project.json", project(style={"wallpaper": "../wallpaper.png"})),
                                      ("background.png", RED), ("../wallpaper.png", RED)])
    # A wallpaper entry that is not a picture.
    package("script-wallpaper.snip", [("project.json", project(style={"wallpaper": "wallpaper.sh"})),
                                      ("background.png", RED), ("wallpaper.sh", "#!/bin/sh\necho hi\n")])
    # 4 MiB of zeros that deflate to a few kilobytes.
    package("bomb-entry.snip", [("project.json", project()), ("background.png", RED + bytes(4 << 20))])
    # A package written by another tool: stored entries and a folder entry.
    package("foreign-stored.snip", [("extra/", b""), ("project.json", project()), ("background.png", RED)],
            method=zipfile.ZIP_STORED)


if __name__ == "__main__":
    main()
