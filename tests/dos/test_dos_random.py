"""Random templates through the real ENVPATCH.COM in DOSBox, each compared
byte for byte with the Linux build's output for the same environment (given
the text as DOS text mode reads it, and with CR LF line ends); all in one
DOSBox start.

usage: test_dos_random.py ENVPATCH.COM ENVPATCH WORKDIR [COUNT [SEED]]
Exits 77 (skipped) without dosbox, unless ENVPATCH_REQUIRE_DOSBOX is set.

What a DOS batch file can set bounds the environments: SET upper-cases
names, a '%' in a batch line is expanded (so values hold none), and the
shell's environment is small (a few short variables a case, one of them
now and then with a name of about 127 bytes). The templates and
environments come from tests/e2e/random_templates.py, which the Windows
tests share.
"""

import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dosbox_host import end_line, run_dosbox  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from cases import crlf, read_as_text  # noqa: E402
from random_templates import random_environment, template  # noqa: E402

COM, LINUX, WORK = sys.argv[1:4]
COUNT = int(sys.argv[4]) if len(sys.argv) > 4 else 300
SEED = int(sys.argv[5]) if len(sys.argv) > 5 else 15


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
        # DOS reads the template in text mode, which the Linux build does not:
        # it is given the text as DOS reads it, and DOS writes its result
        # with CR LF line ends.
        with open(os.path.join(folder, "L-IN.TXT"), "wb") as f:
            f.write(read_as_text(text))
        want = subprocess.run([LINUX, os.path.join(folder, "L-IN.TXT")], env=env, capture_output=True)
        problems = []
        if want.returncode != 0:
            problems.append(f"the Linux build exited {want.returncode}")
        if (read(os.path.join(folder, "Z.TXT")) or b"").strip() != b"0":
            problems.append("ENVPATCH.COM did not exit 0")
        got, expected = read(os.path.join(folder, "O.TXT")), crlf(want.stdout)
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
