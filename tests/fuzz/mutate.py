"""Inputs for the fuzz replay, mutated from the seed corpus by a fixed
pseudo-random sequence (splitmix64) and nothing else: not by the code
under test, so that every build of the fuzzer runs the same inputs.

usage: mutate.py SEEDS OUT COUNT SEED

Writes COUNT files into OUT, named by number, and prints a digest of them
all, by which two runs' logs show the same inputs. Input k depends only
on the seeds' bytes, SEED and k.

The fuzzer takes the values and names of its environment (and --only's
names) from the front of its input, each string ended by a backslash and
one more byte, its counts, read sizes and switches from the last bytes,
and the template from what is left between. So an input here is laid out
that way: a few such strings or none, a seed (or two spliced) mutated,
then fresh last bytes; now and then the whole is mutated once more, so
that no part keeps its place. The mutations: bytes inserted, deleted,
replaced or flipped, a piece of another seed or of itself copied in, the
tokens the scanner and the text mode look for (tag ends, CR LF, Ctrl-Z,
byte-order marks), names of 12 to 18 bytes, tags close together, and runs
of one byte either side of the block sizes.
"""

import hashlib
import os
import sys

MASK = (1 << 64) - 1

TOKENS = [b"{%", b"%}", b"{", b"%", b"}", b"\n", b"\r\n", b"\r", b"\x1a", b"\0",
          b"\xef\xbb\xbf", b"\xfe\xff", b"\xff\xfe", b"\\", b"=", b",",
          b"{%%}", b"{{%", b"%%}", b"{%A%}", b"{%K=V%}", b"{%A\n%}"]
NAMES = [b"TWELVE_BYTES", b"THIRTEEN_BYTE", b"SIXTEEN_BYTES__a", b"SIXTEEN_BYTES__b",
         b"SEVENTEEN_BYTES__a", b"SEVENTEEN_BYTES__b", b"EIGHTEEN_BYTES____a",
         b"EIGHTEEN_BYTES____b"]
SHORT_NAMES = [b"A", b"B", b"AB", b"ABC", b"K", b"X", b"X_", b"K=V"]
NAME_BYTES = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcxyz0123456789_"
RUN_BYTES = b"{%}N\n\r\0 A\x1a\\\xfe\xff"
# Text between tags: no '{', which would end it, but '%' and '}', which a
# wrong end of the text would take for a tag's.
GAP_BYTES = b"xyz .\n\r%}"
# Either side of the block sizes of the byte helpers and of the reads,
# and of the longest value text mode keeps (131 bytes, 262 with its LFs).
RUN_LENGTHS = [1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 131, 132,
               255, 256, 257, 262, 263, 511, 512, 1023, 1024, 2047, 2048, 4095, 4096, 4097]
LONGEST = 4096  # libFuzzer's own limit for seeds as short as these
TABLES = {}


class Splitmix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def pick(self, items):
        return items[self.below(len(items))]

    def bytes(self, n, alphabet=None):
        """n bytes, any or from alphabet, eight to a step."""
        raw = b"".join(self.next().to_bytes(8, "little") for _ in range((n + 7) // 8))[:n]
        if alphabet is None:
            return raw
        if alphabet not in TABLES:
            TABLES[alphabet] = bytes(alphabet[i % len(alphabet)] for i in range(256))
        return raw.translate(TABLES[alphabet])


def place(rng, data):
    """Where to insert: the ends, which the fuzzer reads first, more often."""
    roll = rng.below(8)
    if roll == 0:
        return 0
    if roll == 1:
        return len(data)
    return rng.below(len(data) + 1)


def name(rng):
    if rng.below(2):
        return rng.pick(NAMES)
    return rng.bytes(12 + rng.below(7), NAME_BYTES)


def close_tags(rng):
    """Tags of a few names, each over and over, with gaps of up to twice
    the one-step path's vector of text."""
    names = [rng.pick(SHORT_NAMES) if rng.below(2) else name(rng) for _ in range(1 + rng.below(4))]
    piece = b""
    for _ in range(2 + rng.below(24)):
        piece += b"{%" + rng.pick(names) + b"%}" + rng.bytes(rng.below(34), GAP_BYTES)
    return piece


def front(rng):
    """Strings for the environment's values and names, each ended."""
    out = b""
    for _ in range(rng.below(5)):
        roll = rng.below(4)
        if roll == 0:
            text = rng.pick(SHORT_NAMES + NAMES)
        elif roll == 1:
            text = rng.pick(TOKENS)
        else:
            length = rng.pick([0, 1, 2, 5, 11, 12, 13, 40, 131, 132, 262, 263, 300])
            text = rng.bytes(length, GAP_BYTES + NAME_BYTES)
        out += text.replace(b"\\", b"\\\\") + b"\\" + bytes([rng.pick(NAME_BYTES)])
    return out


def last_bytes(rng):
    """Counts, read sizes and switches; a third of them with no environment."""
    tail = rng.bytes(rng.below(33))
    if rng.below(3) == 0:
        tail += bytes([7 * rng.below(37)])
    return tail


def mutate(rng, data, seeds):
    kind = rng.below(12)
    at = place(rng, data)
    if kind == 0:  # random bytes in
        piece = rng.bytes(1 + rng.below(4))
    elif kind == 1:  # a token in
        piece = rng.pick(TOKENS)
    elif kind == 2:  # a tag of a name of 12 to 18 bytes, or the name alone
        piece = name(rng)
        if rng.below(4):
            piece = b"{%" + piece + b"%}"
    elif kind == 3:  # a run of one byte
        length = rng.pick(RUN_LENGTHS) if rng.below(4) else 1 + rng.below(5000)
        piece = bytes([rng.pick(RUN_BYTES) if rng.below(4) else rng.below(256)]) * length
    elif kind == 4:  # a piece of another seed
        other = rng.pick(seeds)
        start = rng.below(len(other) + 1)
        piece = other[start:start + 1 + rng.below(len(other) - start + 1)]
    elif kind == 5 and data:  # a piece of itself, copied
        start = rng.below(len(data))
        piece = data[start:start + 1 + rng.below(len(data) - start)]
    elif kind == 6:  # spliced: this one's start, another's end
        other = rng.pick(seeds)
        return data[:at] + other[rng.below(len(other) + 1):]
    elif kind == 7 and data:  # bytes out
        start = rng.below(len(data))
        end = start + 1 + rng.below(min(len(data) - start, 1 + rng.below(64)))
        return data[:start] + data[end:]
    elif kind == 8 and data:  # a byte replaced, by a token's byte or any
        start = rng.below(len(data))
        byte = rng.pick(rng.pick(TOKENS)) if rng.below(2) else rng.below(256)
        return data[:start] + bytes([byte]) + data[start + 1:]
    elif kind == 9 and data:  # a bit flipped
        start = rng.below(len(data))
        return data[:start] + bytes([data[start] ^ (1 << rng.below(8))]) + data[start + 1:]
    elif kind == 10:  # tags close together
        piece = close_tags(rng)
    else:  # the last bytes anew
        return data[:len(data) - rng.below(min(len(data), 8) + 1)] + \
            rng.bytes(1 + rng.below(8))
    return data[:at] + piece + data[at:]


def main():
    seeds_dir, out, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    seeds = []
    for file in sorted(os.listdir(seeds_dir)):
        with open(os.path.join(seeds_dir, file), "rb") as f:
            seeds.append(f.read())
    os.makedirs(out, exist_ok=True)
    width = len(str(max(count - 1, 0)))
    digest = hashlib.sha256()
    for k in range(count):
        rng = Splitmix64(Splitmix64(seed).next() ^ k)
        data = rng.pick(seeds)
        for _ in range(1 + rng.below(1 + rng.below(8))):
            data = mutate(rng, data, seeds)[:LONGEST]
        data = front(rng) + data + last_bytes(rng)
        if rng.below(4) == 0:
            data = mutate(rng, data, seeds)
        data = data[:LONGEST]
        digest.update(len(data).to_bytes(8, "little") + data)
        with open(os.path.join(out, str(k).zfill(width)), "wb") as f:
            f.write(data)
    print(f"{count} inputs from {len(seeds)} seeds and seed {seed}: sha256 {digest.hexdigest()}")


if __name__ == "__main__":
    main()
