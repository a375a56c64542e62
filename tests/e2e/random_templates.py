"""Random templates and environments for the differential tests, which
compare a build on another system (DOSBox, Wine) with the Linux build.

The environments are what a DOS batch file can set: upper-case names
(distinct without regard to case, too), values of a few characters with
no '%'. Templates are random pieces: text, tags, malformed and abandoned
tags, CR, LF, Ctrl-Z, NUL, names of about 127 bytes, and in the larger ones
tags laid across the input's block ends (every multiple of 2,048 bytes up
to 32 KB, which covers each power-of-two block size in that range). A
tag's name is now and then a set name in lower case.
"""

NAME_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"
VALUE_CHARS = "abcXYZ0123456789 =.:/\\-{}_"
WORDS = [b"alpha", b"beta", b" ", b"  ", b"x", b"50%", b"a}b", b"}%", b"%", b"{", b"}",
         b"=", b"{x", b"%}", b"\t"]


def random_name(rng, length=None):
    if length is None:
        length = rng.choice([1, 1, 2, 3, 4, 6, 8, 11, 12, 13, 16, 17, 20])
    return "".join(rng.choice(NAME_CHARS) for _ in range(length))


def random_value(rng):
    length = rng.choice([1, 1, 2, 3, 5, 8, 13, 20, 40, 70])
    v = "".join(rng.choice(VALUE_CHARS) for _ in range(length))
    return v.strip(" ") or "v"  # a batch line's blanks at the ends are not kept


def random_environment(rng):
    env = {}
    for _ in range(rng.randint(0, 4)):
        env[random_name(rng)] = random_value(rng)
    if rng.random() < 0.15:
        env[random_name(rng, rng.choice([120, 126, 127]))] = random_value(rng)
    return env


def tag_name(rng, env):
    """A name for a tag: one that is set, a near miss, or none at all."""
    names = list(env)
    r = rng.random()
    if names and r < 0.55:
        n = rng.choice(names)
        return n.encode()
    if names and r < 0.65:
        n = rng.choice(names)
        return n.lower().encode() if n.lower() != n else (n + "X").encode()
    if names and r < 0.72:  # the name and the start of its value: "K=V"
        n = rng.choice(names)
        return (n + "=" + env[n][:2]).encode()
    if r < 0.8:
        return rng.choice([b"", b"NOT_SET", b"A\nB", b"A\r\nB", b"A\x00B", b"{X", b"A B"])
    if r < 0.88:  # around the name limit
        base = rng.choice(names).encode() if names else b"N"
        return (base * 130)[: rng.choice([126, 127, 128, 129, 140])]
    return random_name(rng).encode()


def piece(rng, env):
    r = rng.random()
    if r < 0.30:
        return rng.choice(WORDS)
    if r < 0.62:
        return b"{%" + tag_name(rng, env) + b"%}"
    if r < 0.72:
        return rng.choice([b"\r\n", b"\n", b"\r", b"\r\r\n", b"\n\r"])
    if r < 0.90:  # malformed and abandoned tags
        a, b = tag_name(rng, env), tag_name(rng, env)
        return rng.choice([b"{%" + a, b"{%" + a + b"%", b"{%" + a + b"}", b"{%" + a + b"%" + b + b"%}",
                           b"{%" + a + b"{%" + b + b"%}", b"{{%" + a + b"%}}", b"{%%}", b"{%",
                           b"%" + a + b"%}", b"{%" + a + b"%x%}"])
    if r < 0.97:
        return b"\x00"
    return b"\x1a" if rng.random() < 0.3 else b"\x00\x00"


def filler(rng, n):
    """n bytes of text without CR, tag bytes or Ctrl-Z."""
    line = bytearray()
    while len(line) < n:
        line += rng.choice([b"abc ", b"text ", b"\n", b"x"])
    return bytes(line[:n])


def template(rng, env):
    out = bytearray()
    if rng.random() < 0.12:
        # Tags and malformed tags laid across block ends: each multiple of
        # 2,048 is met a few bytes before it by the start of a piece.
        limit = 2048 * rng.choice([1, 2, 4, 8, 16])
        for end in range(2048, limit + 1, 2048):
            at = end - rng.randint(0, 9)
            if len(out) < at:
                out += filler(rng, at - len(out))
            for _ in range(rng.randint(1, 3)):
                p = piece(rng, env)
                out += p if p != b"\x1a" else b"{%"
    for _ in range(rng.randint(0, 40)):
        out += piece(rng, env)
    return bytes(out)
