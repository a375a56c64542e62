"""Huge and hostile inputs on the real binary, generated on the fly.

usage: test_huge.py ENVPATCH CASE      (CASE: one of the names in CASES)
Each case streams its input through a pipe (as /dev/stdin) or a file in a
temporary folder, checks the exact output by size and digest, and checks
that the peak memory stays within the bound whatever the input's size.
ENVPATCH_TEST_WRAPPER runs the binary under an emulator (qemu-user): the
memory then measured is the emulator's, and the bound is not checked.
"""

import hashlib
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

BINARY = os.path.abspath(sys.argv[1])
MEMORY_LIMIT_KB = 2048
WRAPPER = os.environ.get("ENVPATCH_TEST_WRAPPER", "").split()
MB = 1 << 20


class Digest:
    """Size and SHA-256 of a stream of chunks."""

    def __init__(self):
        self.size = 0
        self.sha = hashlib.sha256()

    def add(self, data):
        self.size += len(data)
        self.sha.update(data)
        return self

    def __eq__(self, other):
        return (self.size, self.sha.digest()) == (other.size, other.sha.digest())

    def __repr__(self):
        return f"{self.size} bytes, sha256 {self.sha.hexdigest()[:16]}"


def run(chunks, env=None, expected=None, wanted_status=0):
    """Feeds the chunks to envpatch /dev/stdin; compares the output's digest."""
    cmd = ["/usr/bin/time", "-f", "%M"] + WRAPPER + [BINARY, "/dev/stdin"]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env or {})
    got = Digest()

    def reader():
        while True:
            data = proc.stdout.read(1 << 20)
            if not data:
                break
            got.add(data)

    t = threading.Thread(target=reader)
    t.start()
    for chunk in chunks:
        proc.stdin.write(chunk)
    proc.stdin.close()
    t.join()
    err = proc.stderr.read()
    proc.wait()
    peak = int(err.decode(errors="replace").strip().splitlines()[-1])
    problems = []
    if proc.returncode != wanted_status:
        problems.append(f"status {proc.returncode}")
    if expected is not None and got != expected:
        problems.append(f"output {got!r}, expected {expected!r}")
    if peak > MEMORY_LIMIT_KB and not WRAPPER:
        problems.append(f"peak memory {peak} KB over {MEMORY_LIMIT_KB} KB")
    return problems, peak


def repeated(block, count):
    for _ in range(count):
        yield block


def digest_of(chunks):
    d = Digest()
    for c in chunks:
        d.add(c)
    return d


def four_gb_pipe():
    line = b"x" * 63 + b"\n"
    block = line * (1 << 14)  # 1 MB
    count = 4096              # 4 GB
    return run(repeated(block, count), expected=digest_of(repeated(block, count)))


def one_line_100mb():
    body = b"y" * MB
    chunks = [b"{%A%}"] + [body] * 100 + [b"{%A%}\n"]
    expected = [b"1"] + [body] * 100 + [b"1\n"]
    return run(chunks, {"A": "1"}, digest_of(expected))


def ten_million_tags():
    block = b"{%A%}" * 100_000
    return run(repeated(block, 100), {"A": "1"}, digest_of(repeated(b"1" * 100_000, 100)))


def tag_open_over_1gb():
    block = b"y" * MB
    chunks = [b"x{%NAME"] + [block] * 1024 + [b"%}z\n"]
    expected = b"x[%NAME" + b"y" * 123 + b"%]z\n"
    return run(chunks, {"NAME": "wrong"}, Digest().add(expected))


def long_value():
    value = "v" * (120 * 1024)
    return run([b"<{%V%}>\n"] * 10, {"V": value},
               digest_of([b"<" + value.encode() + b">\n"] * 10))


def many_variables():
    env = {f"V{i}": f"value{i}" for i in range(10_000)}
    template = b"{%V0%} {%V5000%} {%V9999%} {%V10000%}\n" * 1000
    expected = b"value0 value5000 value9999 [%V10000%]\n" * 1000
    return run([template], env, Digest().add(expected))


def ragged_pipe():
    """Lines that differ, through a pipe in writes of every size: blocks come
    and go in order, none is overwritten while in use, and no CR LF, tag or
    number is lost where a read ends."""
    lines = [b"line %d {%%A%%} and {%%UNSET%%}\r\n" % i for i in range(1_000_000)]
    data = b"".join(lines)
    sizes = [1, 7, 100, 4095, 4096, 65535, 65536, 65537, 200_000]
    chunks, at, k = [], 0, 0
    while at < len(data):
        chunks.append(data[at:at + sizes[k % len(sizes)]])
        at += sizes[k % len(sizes)]
        k += 1
    expected = data.replace(b"{%A%}", b"1").replace(b"{%UNSET%}", b"[%UNSET%]")
    return run(chunks, {"A": "1"}, Digest().add(expected))


def pipe_closed_early():
    """envpatch big | head -c 10: ends at once, by SIGPIPE or one message."""
    problems = []
    with tempfile.NamedTemporaryFile() as big:
        big.write(b"some text {%A%}\n" * (16 * MB // 16))
        big.flush()
        for ignore_sigpipe in (False, True):
            def pre():
                signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore_sigpipe else signal.SIG_DFL)
            start = time.monotonic()
            proc = subprocess.Popen(WRAPPER + [BINARY, big.name], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env={"A": "1"}, preexec_fn=pre)
            head = proc.stdout.read(10)
            proc.stdout.close()
            err = proc.stderr.read()
            proc.wait(timeout=20)
            took = time.monotonic() - start
            if head != b"some text ":
                problems.append(f"first bytes {head!r}")
            if took > 10:
                problems.append(f"took {took:.1f} s")
            if ignore_sigpipe:
                if proc.returncode != 255 or err.count(b"Couldn't write standard output: Broken pipe\n") != 1:
                    problems.append(f"with SIGPIPE ignored: status {proc.returncode}, stderr {err[-60:]!r}")
            elif proc.returncode != -signal.SIGPIPE:
                problems.append(f"status {proc.returncode}, expected death by SIGPIPE")
    return problems, 0


CASES = {f.__name__: f for f in (four_gb_pipe, one_line_100mb, ten_million_tags, tag_open_over_1gb,
                                 long_value, many_variables, ragged_pipe, pipe_closed_early)}

if __name__ == "__main__":
    name = sys.argv[2]
    problems, peak = CASES[name]()
    for p in problems:
        print("FAIL", name + ":", p)
    print(f"{name}: peak memory {peak} KB" + (" (of the emulator, not checked)" if WRAPPER else ""))
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    sys.exit(1 if problems else 0)
