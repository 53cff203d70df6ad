"""Writes code streams made to make a decoder hold or spell as much as a stream can.

    python3 bench/crafted.py FOLDER

Every stream is valid: each code names an entry defined before its step, none longer than
the 5000 bytes a compressor ever codes. A decoder that kept each phrase whole would need
gigabytes for them.
  longest: codes 0, 0, 256, 257, ... (each the entry made just before, lengths growing like
      the Fibonacci numbers) until a 4181-byte phrase exists, then that phrase until the
      table is full, every new entry 8362 bytes.
  halves: the same chain, then the 2584- and 1597-byte phrases in turn: every new entry is
      4181 bytes, short enough to be named itself.
  distinct: the chain, then the 4181-byte phrase with each byte value on either side, then
      those 510 phrases of 4182 bytes named in turn until the table is full, so that no
      two codes in a row spell the same phrase.
"""
import os
import sys

ENTRIES = 65536


class Table:
    def __init__(self):
        self.length = [1] * 256
        self.codes = []

    def emit(self, code):
        assert code < len(self.length) and self.length[code] <= 5000
        if self.codes and len(self.length) < ENTRIES:
            self.length.append(self.length[self.codes[-1]] + self.length[code])
        self.codes.append(code)

    def full(self):
        return len(self.length) >= ENTRIES

    def chain(self):
        """0, 0, then the newest entry each time, up to a 4181-byte phrase; returns codes by length."""
        self.emit(0)
        self.emit(0)
        while self.length[-1] < 4181:
            self.emit(len(self.length) - 1)
        by_length = {}
        for code, n in enumerate(self.length):
            by_length.setdefault(n, code)
        return by_length


def longest():
    t = Table()
    top = t.chain()[4181]
    while not t.full():
        t.emit(top)
    t.emit(top)
    return t.codes


def halves():
    t = Table()
    by_length = t.chain()
    a, b = by_length[2584], by_length[1597]
    while not t.full():
        t.emit(a)
        t.emit(b)
    return t.codes


def distinct():
    t = Table()
    top = t.chain()[4181]
    made = []
    for byte in range(1, 256):
        if t.full():
            break
        t.emit(top)
        made.append(len(t.length) - 1)  # the byte before, then the phrase
        t.emit(byte)
        made.append(len(t.length) - 1)  # the phrase, then the byte
    made = [c for c in made if t.length[c] <= 5000]
    i = 0
    while not t.full():
        t.emit(made[i % len(made)])
        i += 1
    return t.codes


def main():
    # One folder, never an option taken for one.
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.stderr.write(__doc__)
        sys.exit(0 if sys.argv[1:] in (["-h"], ["--help"]) else 2)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, make in (("longest", longest), ("halves", halves), ("distinct", distinct)):
        codes = make()
        with open(os.path.join(folder, name + ".lzmw"), "wb") as f:
            f.write(b"".join(bytes((c >> 8, c & 255)) for c in codes))


if __name__ == "__main__":
    main()
