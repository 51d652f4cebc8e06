#!/usr/bin/env python3
"""Seeds of the page analysis fuzz target (fuzz/fuzz_analysis.cpp) into a
directory: each seed is the target's twelve bytes that choose the image
dictionary, followed by the image data. Raw samples, a JPEG and a CCITT G4
scan rendered by Ghostscript, a JBIG2 generic region, a JPEG 2000 signature,
and the hostile shapes: a Deflate bomb, forged sizes, bad /Decode arrays,
forms nested past the depth limit and a form that draws itself.

Usage: fuzz/make_analysis_seeds.py OUT_DIR (fuzz/make_corpus.sh runs it)."""

import os
import struct
import subprocess
import sys
import tempfile

NONE, FLATE, FLATE_RAW, DCT, CCITT, JBIG2, JPX, FLATE_DCT = range(8)
GRAY, RGB, CMYK, INDEXED, ICC, SEPARATION, DEVICEN, LAB, CALRGB, MASK = range(10)
BPC = {1: 0, 2: 1, 4: 2, 8: 3, 16: 4}


def header(filt, cs, bpc, w, h, decode=0, dims=0, parms=0, forms=0, flags=0, split=0):
    return bytes([filt, cs, BPC[bpc], w >> 8, w & 255, h >> 8, h & 255,
                  (dims << 4) | decode, parms, forms, flags, split])


def gs_render(device, res, extra=()):
    ps = (b"%!PS\n/Helvetica findfont 60 scalefont setfont 72 600 moveto (Scan) show\n"
          b"100 100 200 50 rectfill showpage\n")
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "in.ps"), os.path.join(d, "out")
        with open(src, "wb") as f:
            f.write(ps)
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device,
                        "-r%d" % res, *extra, "-sOutputFile=" + out, src], check=True)
        with open(out, "rb") as f:
            return f.read()


def jpeg_size(jpg):
    """Width and height from the first SOF marker."""
    i = 2
    while i + 4 <= len(jpg):
        marker, length = jpg[i + 1], struct.unpack(">H", jpg[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            h, w = struct.unpack(">HH", jpg[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise ValueError("no SOF in the JPEG")


def tiff_g4_strip(tif):
    """Width, height and the G4 data of a one-strip TIFF (little-endian)."""
    assert tif[:2] == b"II"
    ifd = struct.unpack("<I", tif[4:8])[0]
    n = struct.unpack("<H", tif[ifd:ifd + 2])[0]
    tags = {}
    for k in range(n):
        tag, typ, count, value = struct.unpack("<HHII", tif[ifd + 2 + 12 * k:ifd + 14 + 12 * k])
        if typ == 3 and count == 1:
            value &= 0xFFFF
        tags[tag] = value
    off, length = tags[273], tags[279]
    return tags[256], tags[257], tif[off:off + length]


def jbig2_generic(w, h, coded):
    """An embedded JBIG2 stream: page information and an immediate lossless
    generic region (template 0, arithmetic coding) of w x h over coded."""
    def segment(number, kind, data, page=1):
        return struct.pack(">IBBBI", number, kind, 0, page, len(data)) + data
    page = struct.pack(">IIIIBH", w, h, 0, 0, 0, 0)
    region = struct.pack(">IIIIB", w, h, 0, 0, 0) + bytes([0]) + bytes([3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE])
    return segment(0, 48, page) + segment(1, 38, region + coded + b"\xff\xac")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {}
    # Raw samples: a gray page with a dark block, an RGB patch, an Indexed
    # one, a one-bit mask, 16-bit CMYK.
    gray = bytearray([255] * (64 * 64))
    for y in range(20, 30):
        gray[y * 64 + 10:y * 64 + 50] = bytes(40)
    seeds["gray-flate"] = header(FLATE, GRAY, 8, 64, 64) + bytes(gray)
    seeds["gray-raw"] = header(NONE, GRAY, 8, 64, 64, decode=1) + bytes(gray)
    seeds["rgb"] = header(FLATE, RGB, 8, 16, 16) + bytes(range(256)) * 3
    seeds["indexed"] = header(NONE, INDEXED | 0x30, 4, 16, 16) + bytes(range(128))
    seeds["mask"] = header(FLATE, MASK, 1, 64, 64) + bytes([0xF0, 0x0F]) * 256
    seeds["cmyk16"] = header(FLATE, CMYK, 16, 8, 8) + bytes(8 * 8 * 8)
    seeds["separation"] = header(FLATE, SEPARATION, 8, 16, 16) + bytes(range(256))
    seeds["lab"] = header(FLATE, LAB, 8, 8, 8) + bytes(range(192))
    seeds["icc"] = header(FLATE, ICC | 0x30, 8, 8, 8) + bytes(range(192))
    # Scans rendered by Ghostscript: JPEG, and CCITT G4 from a one-strip TIFF.
    jpg = gs_render("jpeggray", 20)
    w, h = jpeg_size(jpg)
    seeds["dct"] = header(DCT, GRAY, 8, w, h) + jpg
    seeds["flate-dct"] = header(FLATE_DCT, GRAY, 8, w, h) + jpg
    w, h, g4 = tiff_g4_strip(gs_render("tiffg4", 20, ("-dMaxStripSize=0",)))
    seeds["ccitt-g4"] = header(CCITT, MASK, 1, w, h, parms=0) + g4
    seeds["ccitt-g4-black1"] = header(CCITT, GRAY, 1, w, h, parms=4 | 32) + g4
    # JBIG2: a generic region, alone and with a globals split.
    jb = jbig2_generic(64, 32, bytes([0x12, 0x34, 0x56, 0x78] * 16))
    seeds["jbig2"] = header(JBIG2, GRAY, 1, 64, 32) + jb
    seeds["jbig2-globals"] = header(JBIG2, GRAY, 1, 64, 32, parms=1, split=60) + jb
    # JPEG 2000: the signature and file type boxes (no encoder at hand).
    jp2 = bytes.fromhex("0000000c6a5020200d0a870a00000014667479706a703220000000006a703220")
    seeds["jpx"] = header(JPX, RGB, 8, 16, 16) + jp2
    # Hostile shapes.
    seeds["bomb"] = header(FLATE | 8, GRAY, 8, 4096, 4096) + b"x"
    seeds["huge-sides"] = header(FLATE, RGB, 8, 7, 9, dims=1 | (1 << 2)) + bytes(64)
    seeds["zero-side"] = header(NONE, GRAY, 8, 8, 8, dims=3) + bytes(64)
    seeds["decode-huge"] = header(NONE, CMYK, 8, 4, 4, decode=4) + bytes(64)
    seeds["decode-short"] = header(NONE, RGB, 8, 4, 4, decode=3) + bytes(48)
    seeds["bpc32"] = bytes([FLATE, GRAY, 7, 0, 8, 0, 8, 0, 0, 0, 0, 0]) + bytes(256)
    seeds["deep-forms"] = header(FLATE, GRAY, 8, 64, 64, forms=30 | 128) + bytes(gray)
    seeds["inline"] = header(NONE, GRAY, 8, 8, 8, forms=64 | 2) + bytes(64)
    seeds["many-draws"] = header(FLATE, GRAY, 8, 64, 64, flags=4 | 2) + bytes(gray)
    seeds["barcodes"] = header(FLATE, GRAY, 8, 64, 64, flags=1) + bytes(gray)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
