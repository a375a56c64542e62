"""Random templates through the real ENVPATCH.COM in DOSBox, each compared
byte for byte with the Linux build's output for the same environment; all
in one DOSBox start.

usage: test_dos_random.py ENVPATCH.COM ENVPATCH WORKDIR [COUNT [SEED]]
Exits 77 (skipped) without dosbox, unless ENVPATCH_REQUIRE_DOSBOX is set.

What a DOS batch file can set bounds the environments: SET upper-cases
names, a '%' in a batch line is expanded (so values hold none), and the
shell's environment is small (a few short variables a case, one of them
now and then with a name of about 127 bytes). Templates are random pieces:
text, tags, malformed and abandoned tags, CR, LF, Ctrl-Z, NUL, names of
about 127 bytes, and in the larger ones tags laid across the input's
block ends (every multiple of 2,048 bytes up to 32 KB, which covers each
power-of-two block size in that range).
"""

import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dosbox_host import end_line, run_dosbox  # noqa: E402

COM, LINUX, WORK = sys.argv[1:4]
COUNT = int(sys.argv[4]) if len(sys.argv) > 4 else 300
SEED = int(sys.argv[5]) if len(sys.argv) > 5 else 15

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


def batch_line_ok(name, value):
    line = f"SET {name}={value}"
    return "%" not in line and not any(c in line for c in "<>|\"")


def lay_out(cases):
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    shutil.copy(COM, os.path.join(WORK, "ENVPATCH.COM"))
    lines = ["@ECHO OFF"]
    for n, (env, text) in enumerate(cases):
        folder = os.path.join(WORK, f"R{n:03d}")
        os.makedirs(folder)
        with open(os.path.join(folder, "T.TXT"), "wb") as f:
            f.write(text)
        lines.append(f"CD \\R{n:03d}")
        lines += [f"SET {k}={v}" for k, v in env.items()]
        lines.append("C:\\ENVPATCH.COM T.TXT O.TXT")
        lines.append("IF NOT ERRORLEVEL 1 ECHO 0>Z.TXT")
        lines += [f"SET {k}=" for k in env]
        lines.append(end_line(f"R{n:03d}"))
    lines += ["CD \\", "ECHO done>DONE.TXT"]
    with open(os.path.join(WORK, "RUN.BAT"), "wb") as f:
        f.write("\r\n".join(lines).encode() + b"\r\n")


def read(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def main():
    if shutil.which("dosbox") is None:
        print("dosbox is not installed: DOS tests skipped")
        sys.exit(1 if os.environ.get("ENVPATCH_REQUIRE_DOSBOX") else 77)
    rng = random.Random(SEED)
    cases = []
    while len(cases) < COUNT:
        env = random_environment(rng)
        if all(batch_line_ok(k, v) for k, v in env.items()):
            cases.append((env, template(rng, env)))
    lay_out(cases)
    run_dosbox(WORK, [f"R{n:03d}" for n in range(len(cases))],
               lambda folder: f"environment {cases[int(folder[1:])][0]!r}")
    failed = 0
    for n, (env, text) in enumerate(cases):
        folder = os.path.join(WORK, f"R{n:03d}")
        want = subprocess.run([LINUX, os.path.join(folder, "T.TXT"), os.path.join(folder, "L.TXT")],
                              env=env, capture_output=True)
        problems = []
        if want.returncode != 0:
            problems.append(f"the Linux build exited {want.returncode}")
        if (read(os.path.join(folder, "Z.TXT")) or b"").strip() != b"0":
            problems.append("ENVPATCH.COM did not exit 0")
        got, expected = read(os.path.join(folder, "O.TXT")), read(os.path.join(folder, "L.TXT"))
        if got != expected:
            at = next((i for i, (a, b) in enumerate(zip(got or b"", expected)) if a != b),
                      min(len(got or b""), len(expected or b"")))
            problems.append(f"output differs at byte {at}: {(got or b'')[at:at + 40]!r} "
                            f"where Linux has {(expected or b'')[at:at + 40]!r}")
        if problems:
            failed += 1
            print(f"FAIL R{n:03d} (environment {env!r}, template {text[:120]!r}...): "
                  + "; ".join(problems))
    print(f"{COUNT - failed} of {COUNT} random templates gave the same output as the Linux build")
    sys.exit(1 if failed else 0)


main()
