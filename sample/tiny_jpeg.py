"""A minimal baseline JPEG writer for pictures made of flat 8 x 8 blocks.

Every block has one colour, so each block's only non-zero coefficient is its DC value and every
AC part is a single end-of-block code. That keeps the encoder to a few lines and the files to a
few hundred bytes, while any JPEG decoder reads them as ordinary pictures.
"""

import struct

# DC code lengths and values of the usual luminance table; one table serves all components.
DC_COUNTS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALUES = list(range(12))
# The AC table holds only the end-of-block symbol, coded as the single bit 0.
AC_COUNTS = [1] + [0] * 15
AC_VALUES = [0x00]
DC_STEP = 16  # quantisation step of the DC coefficient; AC steps do not matter


def _segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def _codes(counts, values):
    """Canonical Huffman codes: value -> (code, length)."""
    table, code, k = {}, 0, 0
    for length, count in enumerate(counts, start=1):
        for _ in range(count):
            table[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return table


class _Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, code, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((code >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0x00)  # byte stuffing
                self.acc = self.n = 0

    def finish(self):
        while self.n:
            self.put(1, 1)  # pad with one bits
        return bytes(self.out)


def _ycbcr(rgb):
    r, g, b = rgb
    return (0.299 * r + 0.587 * g + 0.114 * b,
            128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
            128 + 0.5 * r - 0.418688 * g - 0.081312 * b)


def encode(blocks):
    """blocks: rows of (r, g, b) colours, one per 8 x 8 block. Returns the JPEG bytes."""
    height, width = 8 * len(blocks), 8 * len(blocks[0])
    dc_codes, ac_codes = _codes(DC_COUNTS, DC_VALUES), _codes(AC_COUNTS, AC_VALUES)

    out = bytearray(b"\xFF\xD8")
    out += _segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += _segment(0xDB, bytes([0, DC_STEP] + [1] * 63))
    out += _segment(0xC0, struct.pack(">BHHB", 8, height, width, 3)
                    + bytes([1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0]))
    out += _segment(0xC4, bytes([0x00] + DC_COUNTS + DC_VALUES))
    out += _segment(0xC4, bytes([0x10] + AC_COUNTS + AC_VALUES))
    out += _segment(0xDA, bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0]))

    bits, previous = _Bits(), [0, 0, 0]
    for row in blocks:
        for colour in row:
            for c, value in enumerate(_ycbcr(colour)):
                # A flat block's DC coefficient is 8 times its level-shifted value.
                dc = round(8 * (value - 128) / DC_STEP)
                diff, previous[c] = dc - previous[c], dc
                size = abs(diff).bit_length()
                bits.put(*dc_codes[size])
                if size:
                    bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)
                bits.put(*ac_codes[0x00])
    out += bits.finish()
    out += b"\xFF\xD9"
    return bytes(out)
