"""Draws made from a seed with a keyed hash (HMAC-SHA256), each under a label of its own: the
same seed and label give the same draw, and without the seed the draws tell nothing of it or of
one another, as the output of a general-purpose random generator could."""

import hashlib
import hmac


class Draw:
    def __init__(self, seed, label=""):
        self.seed = seed
        self.label = label
        self.count = 0

    def under(self, label):
        """The draws under a label of their own, apart from this one's."""
        return Draw(self.seed, f"{self.label}/{label}")

    def bytes(self, size):
        out = b""
        while len(out) < size:
            message = f"{self.label}#{self.count}".encode()
            out += hmac.new(self.seed, message, hashlib.sha256).digest()
            self.count += 1
        return out[:size]

    def below(self, bound):
        """A whole number from 0 to bound - 1; 256 bits drawn make the bias nil."""
        return int.from_bytes(self.bytes(32), "little") % bound

    def between(self, low, high):
        """A whole number from low to high, both included."""
        return low + self.below(high - low + 1)

    def choice(self, items):
        return items[self.below(len(items))]

    def shuffled(self, items):
        items = list(items)
        for i in range(len(items) - 1, 0, -1):
            j = self.below(i + 1)
            items[i], items[j] = items[j], items[i]
        return items
