"""Writes inputs made to make the compressor's search as slow as it can be made.

    python3 bench/hostile.py FOLDER

Each is built from how the compressor parses: it takes the longest entry the input goes on
with, and every new entry is the two phrases coded last, joined. So a run of one-byte
phrases whose byte pairs never repeat makes exactly those pairs entries, a run of such
pairs makes exactly the four-byte joins, and so on. Every file decodes as usual; only the
time the compressor takes is out of the ordinary. The bytes of each are fixed.
  flood: about 49,000 four-byte entries whose trie nodes the search index's hash of their
      first three bytes places in the first 1/32 of its table, one long run of filled
      slots; then phrases that make every search look for a node placed late in that run,
      a probe walking tens of thousands of slots for two bytes of input.
  flood-grow: the first part of flood alone, 114 KB: filing each of those entries walks
      the run as it grows.
  long-labels: 255 phrases of 4182 bytes, one byte then 4181 zeros, each the only one
      under its first byte, then that byte and nine zeros, each byte in turn: every
      third search compares ten bytes of such a phrase and spells all of it first, each
      time a phrase other than the one spelled last in its place.
  deep-chain: the 5000 tails of a 5000-byte string in which no byte pair repeats, each
      made as its first byte joined to the tail before it, so that spelling one takes a
      step a byte (12.5 MB); the table filled with other bytes; then 2 MB of the string's
      first 100 bytes again and again: each of their first 90 bytes is a search that
      spells the whole tail starting there, about 5000 bytes, and takes that one byte.
  walk-far: the same, then 2 MB of the string's first 4000 bytes again and again: each
      byte is a search that follows the tail starting there up to 4000 bytes far before
      it takes that one byte.
"""
import functools
import os
import random
import sys

ENTRIES = 65536
MULTIPLIER = 0x9E3779B97F4A7C15


def trie_hash_top(string):
    """The top five bits of the search index's hash of a string of up to eight bytes: the
    32nd of its table, whatever its size, that a node is placed in."""
    word = int.from_bytes(string.ljust(8, b"\0"), "little")
    return (((word ^ len(string) << 58) * MULTIPLIER) & (1 << 64) - 1) >> 59


def pairs_once(alphabet):
    """Symbols of `alphabet` in which every ordered pair occurs once and the last two are
    equal, so that each byte is coded alone and the last pair is made too."""
    k = len(alphabet)
    sequence, a = [], [0] * 3

    def lyndon(t, p):
        if t > 2:
            if 2 % p == 0:
                sequence.extend(a[1:p + 1])
            return
        a[t] = a[t - p]
        lyndon(t + 1, p)
        for j in range(a[t - p] + 1, k):
            a[t] = j
            lyndon(t + 1, t)

    lyndon(1, 1)
    start = next(i for i in range(len(sequence)) if sequence[i - 1] == sequence[i])
    sequence = sequence[start:] + sequence[:start]
    return bytes(alphabet[i] for i in sequence + sequence[:1])


@functools.cache
def flood_parts():
    alphabet = list(range(128, 256))
    first = pairs_once(alphabet)  # all 16384 pairs become entries
    # The third bytes under each pair whose node lands in the flooded 32nd.
    mask = (1 << 64) - 1
    free = {}
    for a in alphabet:
        for b in alphabet:
            word = a | b << 8 | 3 << 58
            free[(a, b)] = [c for c in alphabet
                            if ((word | c << 16) * MULTIPLIER & mask) >> 59 == 0]
    assert all(trie_hash_top(bytes((a, b, c))) == 0 for (a, b), cs in free.items() for c in cs)
    random_order = random.Random(21)
    for thirds in free.values():
        random_order.shuffle(thirds)
    # Two-byte phrases a b, c d, ...: each join a b c d is new and files its node by a b c.
    # The fourth byte is free: it picks the next pair, of a few drawn the one with the most
    # such thirds left, so that the walk does not run out.
    joins = ENTRIES - 256 - len(alphabet) ** 2 - 1
    # The first pair starts with the byte `first` ends with, so that its last byte meets a
    # repeated byte, the one pair not yet made: it is coded alone and makes it.
    pair = (first[-1], alphabet[1])
    walk = [pair]
    for _ in range(joins):
        c = free[pair].pop()
        d = max(random_order.sample(alphabet, 8), key=lambda d: len(free[(c, d)]))
        if not free[(c, d)]:
            d = max(alphabet, key=lambda d: len(free[(c, d)]))
        pair = (c, d)
        walk.append(pair)
    grow = first + b"".join(bytes(p) for p in walk)
    # The joins filed last lie at the far end of the run. Searching a b then c e, e not the
    # fourth byte filed under a b c, probes for that node and then stops: two bytes a probe.
    late = {walk[i]: walk[i + 1] for i in range(len(walk) * 7 // 8, len(walk) - 1)}
    cycle, seen = [next(iter(late))], set()
    while cycle[-1] not in seen:
        seen.add(cycle[-1])
        c, d = late[cycle[-1]]
        options = [(c, e) for e in alphabet if e != d and (c, e) in late]
        cycle.append(next((o for o in options if o not in seen), options[0]))
    loop = cycle[cycle.index(cycle[-1]):-1]
    return grow, b"".join(bytes(p) for p in loop)


def flood(size=1_000_000):
    grow, loop = flood_parts()
    return (grow + loop * ((size - len(grow)) // len(loop) + 1))[:size]


def flood_grow():
    return flood_parts()[0]


def long_labels(size=21_500_000):
    fibonacci = [1, 1]
    while fibonacci[-1] < 2584:
        fibonacci.append(fibonacci[-1] + fibonacci[-2])
    # Zeros coded as the Fibonacci phrases up to 2584 make the 4181 zeros an entry; then
    # 4181 zeros and each byte b in turn make b + 4181 zeros.
    data = bytearray(sum(fibonacci))
    for b in range(1, 256):
        data += bytes(4181) + bytes((b,))
    data += bytes(4181)
    # Bytes other than zero fill the table, so that the search runs on a full one.
    fill = random.Random(5)
    data += bytes(fill.randrange(1, 256) for _ in range(200_000))
    loop = b"".join(bytes((b,)) + bytes(9) for b in range(1, 256))
    data += loop * ((size - len(data)) // len(loop) + 1)
    return bytes(data[:size])


def chain_parts(length=5000):
    """A string of `length` bytes from 71 symbols without a repeated byte pair, its tails
    in order of length (each coded as its first byte and then the tail before), and bytes
    from the other symbols that fill the table."""
    string = pairs_once(list(range(71)))[:length]
    # The shortest tails also join as the pairs x1 x2 and x1 x3 (x1 the last byte, x2 and
    # x3 the ones before it): were they in the string, a search would take them there.
    assert string[-1:] + string[-2:-1] not in string and string[-1:] + string[-3:-2] not in string
    data = bytearray()
    for n in range(1, length + 1):
        data += string[length - n:]
    fill = random.Random(2)
    data += bytes(fill.randrange(71, 256) for _ in range(200_000))
    return string, bytes(data)


def deep_chain(searched=2_000_000):
    string, data = chain_parts()
    # A search at each of the first 90 bytes finds the tail that starts there and spells it.
    loop = string[:100] + b"\xff"
    return data + (loop * (searched // len(loop) + 1))[:searched]


def walk_far(searched=2_000_000):
    string, data = chain_parts()
    loop = string[:4000] + b"\xff"
    return data + (loop * (searched // len(loop) + 1))[:searched]


INPUTS = {
    "flood": flood,
    "flood-grow": flood_grow,
    "long-labels": long_labels,
    "deep-chain": deep_chain,
    "walk-far": walk_far,
}


def main():
    # One folder, never an option taken for one.
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.stderr.write(__doc__)
        sys.exit(0 if sys.argv[1:] in (["-h"], ["--help"]) else 2)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, make in INPUTS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
