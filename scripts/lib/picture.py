# Reads the pictures that the Ardour scripts take (8-bit RGB PNGs without interlacing or
# filters, as their `snap` writes them): `load(path)` gives the width, the height and a function
# from (x, y) to the pixel's (r, g, b).
import struct
import zlib


def load(path):
    data = open(path, "rb").read()
    width, height = struct.unpack(">II", data[16:24])
    idat, i = b"", 8
    while i < len(data):
        n, kind = struct.unpack(">I4s", data[i:i + 8])
        if kind == b"IDAT":
            idat += data[i + 8:i + 8 + n]
        i += 12 + n
    raw = zlib.decompress(idat)
    stride = width * 3 + 1

    def pixel(x, y):
        at = y * stride + 1 + 3 * x
        return raw[at], raw[at + 1], raw[at + 2]

    return width, height, pixel
