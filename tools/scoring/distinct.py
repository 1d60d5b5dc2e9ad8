"""Counting distinct strings in a memory that does not grow with them."""

import zlib


class Distinct:
    """How many distinct strings were added, in memory that does not grow with them: exact up
    to 2 * KEPT - 1 of them; past that estimated from the KEPT smallest of their 64-bit hashes
    (CRC-32 and Adler-32 of the string's UTF-8), as k-minimum-values does, with a relative
    standard error of 1/sqrt(KEPT - 2), about 3%."""

    KEPT = 1024
    SPAN = 1 << 64

    def __init__(self):
        self.hashes = set()
        self.top = 1 << 32  # a CRC-32 above this is past every kept hash
        self.estimated = False

    def add(self, string):
        data = string.encode("utf-8", "surrogatepass")
        if (crc := zlib.crc32(data)) <= self.top:
            self.hashes.add(crc << 32 | zlib.adler32(data))
            if len(self.hashes) == 2 * self.KEPT:
                self.hashes = set(self.smallest())
                self.top = max(self.hashes) >> 32
                self.estimated = True

    def smallest(self):
        return sorted(self.hashes)[:self.KEPT]

    def count(self):
        if not self.estimated:
            return len(self.hashes)
        return round((self.KEPT - 1) * self.SPAN / (self.smallest()[-1] + 1))
