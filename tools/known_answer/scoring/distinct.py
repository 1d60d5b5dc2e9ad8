"""Counting distinct strings in a memory that does not grow with them."""

import hashlib


class Distinct:
    """How many distinct strings were added, in memory that does not grow with them: exact up
    to 2 * KEPT - 1 of them; past that estimated from the KEPT smallest of their 64-bit hashes
    (BLAKE2b of the string's UTF-8), as k-minimum-values does, with a relative standard error of
    1/sqrt(KEPT - 2), about 3%. The estimate holds only where the hashes are spread as random
    numbers are, whatever the strings: a checksum's (CRC-32) are not, for strings that differ in
    a few characters alone, and gave counts 17% low. An estimate never exceeds the strings added,
which a count of distinct ones cannot."""

    KEPT = 1024
    SPAN = 1 << 64

    def __init__(self):
        self.hashes = set()
        self.top = self.SPAN  # a hash above this is past every kept one
        self.estimated = False
        self.added = 0

    def add(self, string):
        self.added += 1
        digest = hashlib.blake2b(string.encode("utf-8", "surrogatepass"), digest_size=8).digest()
        if (value := int.from_bytes(digest, "little")) <= self.top:
            self.hashes.add(value)
            if len(self.hashes) == 2 * self.KEPT:
                self.hashes = set(self.smallest())
                self.top = max(self.hashes)
                self.estimated = True

    def smallest(self):
        return sorted(self.hashes)[:self.KEPT]

    def count(self):
        if not self.estimated:
            return len(self.hashes)
        return min(self.added,
                   round((self.KEPT - 1) * self.SPAN / (self.smallest()[-1] + 1)))
