"""Fault injection on the real binary: every read, write, close, fsync
and rename, made to fail, to be interrupted, or to move only part of its
bytes.

usage: test_faults.py ENVPATCH SHIM VERSION
A run must then either give exactly the right output with status 0 (short
and interrupted calls are continued) or stop with the right message and
status 255, never the final success line after a lost write; and a named
output that fails is left as it was, byte for byte, with no new file
beside it.
"""

import os
import re
import subprocess
import sys
import tempfile

BINARY, SHIM, VERSION = sys.argv[1:4]
BANNER = (f"envpatch {VERSION} - fills a text template from the environment\n"
          "Documentation: man envpatch\n\n\n").encode()
ENV = {"A": "1", "LONG": "v" * 3000}
# The shim's errors (EIO for read and close, ENOSPC for write) in the C
# library's words: each message gives the reason of the call that failed.
REASON = {"read": b": Input/output error\n", "close": b": Input/output error\n",
          "write": b": No space left on device\n", "fsync": b": Input/output error\n",
          "rename": b": Permission denied\n"}
OLD = b"the old output, which a failed run leaves as it is\n" * 10
LEFTOVER = re.compile(r"^\..*\.envpatch-[0-9a-z]{6}$")
TEMPLATE = b"".join(b"line %d {%%A%%} {%%LONG%%} {%%UNSET%%}\r\n" % i for i in range(400))
EXPECTED = TEMPLATE.replace(b"{%A%}", b"1").replace(b"{%LONG%}", b"v" * 3000).replace(
    b"{%UNSET%}", b"[%UNSET%]")


def run(args, fault=None, count=None, stdout=subprocess.PIPE):
    env = dict(ENV, LD_PRELOAD=SHIM)
    if fault:
        env["ENVPATCH_FAULT"] = fault
    if count:
        env["ENVPATCH_FAULT_COUNT"] = count
    return subprocess.run([BINARY] + args, env=env, stdout=stdout, stderr=subprocess.PIPE, timeout=60)


def main():
    tmp = tempfile.mkdtemp()
    template = os.path.join(tmp, "t.txt")
    with open(template, "wb") as f:
        f.write(TEMPLATE)
    out = os.path.join(tmp, "out.txt")
    failures = []
    checked = 0
    for target in ("file", "stdout"):
        args = [template, out] if target == "file" else [template]
        out_name = out if target == "file" else "standard output"
        count_file = os.path.join(tmp, "count")
        base = run(args, count=count_file)
        with open(count_file) as f:
            reads, writes, closes, fsyncs, renames = map(int, f.read().split())
        if base.returncode != 0:
            sys.exit("the run without faults failed")
        if target == "file" and (fsyncs, renames) != (1, 1):
            sys.exit(f"the output was not flushed and renamed once: {fsyncs} fsync, {renames} rename")
        for kind, calls in (("read", reads), ("write", writes), ("close", closes), ("fsync", fsyncs),
                            ("rename", renames)):
            for n in range(calls):
                for mode in ("fail", "eintr", "short"):
                    if kind in ("close", "fsync", "rename") and mode == "short" or kind == "rename" and mode == "eintr":
                        continue
                    fault = f"{kind}:{n}:{mode}"
                    with open(out, "wb") as f:
                        f.write(OLD)
                    proc = run(args, fault)
                    got = proc.stdout if target == "stdout" else open(out, "rb").read()
                    left = [name for name in os.listdir(tmp) if LEFTOVER.match(name)]
                    if left:
                        failures.append(f"{target} {fault}: left {left}")
                        for name in left:
                            os.remove(os.path.join(tmp, name))
                    if target == "file" and proc.returncode != 0 and got != OLD:
                        failures.append(f"{target} {fault}: the old output is lost ({len(got)} bytes)")
                    checked += 1
                    if mode in ("eintr", "short"):
                        ok = proc.returncode == 0 and got == EXPECTED and proc.stderr == BANNER + b"\n"
                    elif kind == "read":
                        ok = proc.returncode == 255 and proc.stderr == BANNER + b"Couldn't read %s%s" % (
                            template.encode(), REASON["read"])
                    elif kind == "close" and n == 0:
                        # The input's close: nothing can be lost by it.
                        ok = proc.returncode == 0 and got == EXPECTED
                    else:
                        ok = proc.returncode == 255 and proc.stderr == BANNER + b"Couldn't write %s%s" % (
                            out_name.encode(), REASON[kind])
                    if not ok:
                        failures.append(f"{target} {fault}: status {proc.returncode}, stderr {proc.stderr[-80:]!r}")
    for f in failures:
        print("FAIL", f)
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


main()
