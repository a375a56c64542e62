"""The real ENVPATCH.COM in DOSBox: the expansion table of the Linux tests
and the cases only DOS has, all in one DOSBox start.

usage: test_dos.py ENVPATCH.COM LAUNCH.COM VERSION WORKDIR
Exits 77 (skipped) without dosbox, unless ENVPATCH_REQUIRE_DOSBOX is set.
"""

import os
import shutil
import sys
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from cases import CASES, crlf, difference  # noqa: E402
from dosbox_host import end_line, run_dosbox  # noqa: E402

COM, LAUNCHER, VERSION, WORK = sys.argv[1:5]
BANNER = crlf(f"envpatch {VERSION} - fills a text template from the environment\n"
              "Documentation: README.TXT\n\n\n".encode())
PROGRAM = "C:\\ENVPATCH.COM"
UNCHANGED = b"must stay as it is\r\n"


@dataclass
class DosCase:
    name: str
    tail: str                      # the command tail, after the program name
    message: bytes = b"\n"         # standard error after the banner, "\n" for line ends
    status: int = 0
    files: dict = field(default_factory=dict)     # created in the case's folder first
    expect: dict = field(default_factory=dict)    # file name: bytes it must hold after
    env: list = field(default_factory=list)       # SET lines, undone after the case
    stdout: bool = False           # standard output redirected to S.TXT
    direct: bool = False           # run from the batch file itself, no standard error
    redirect: str = ""             # standard output to this file instead
    append: str = ""               # standard output appended to this file instead (>>)
    times: dict = field(default_factory=dict)     # file name: modification time to give it
    mount: str = ""                # the case's folder also mounted as this drive letter


def expansion_cases():
    for c in CASES:
        if c.host_only:
            continue
        env = [f"{k}={v}" for k, v in c.env.items()]
        files = {"T.TXT": c.template, "O.TXT": b"old output\r\n" * 50}
        if c.refused:
            message = c.refused.replace(b"{t}", b"T.TXT")
            yield DosCase(c.name + " (file)", " T.TXT O.TXT", message, 255, files, env=env,
                          expect={"O.TXT": files["O.TXT"]})
            yield DosCase(c.name + " (new file)", " T.TXT N.TXT", message, 255, files, env=env,
                          expect={"N.TXT": None})
            yield DosCase(c.name + " (>)", " T.TXT", message, 255, files, env=env, stdout=True,
                          expect={"S.TXT": b""})
            continue
        yield DosCase(c.name + " (file)", " T.TXT O.TXT", files=files, env=env,
                      expect={"O.TXT": c.text_mode})
        yield DosCase(c.name + " (>)", " T.TXT", files=files, env=env, stdout=True,
                      expect={"S.TXT": c.text_mode})


def read_mode(name):
    return b"Couldn't open %s (read mode)\n" % name


def write_mode(name):
    return b"Couldn't open %s (write mode)\n" % name


USAGE = b"usage: C:\\ENVPATCH.COM <File to Patch> [<Patched File>]\n"
T = {"T.TXT": b"a{%A%}b\r\n"}
SAME = b"Couldn't open %s (write mode): it is the file to patch\n"
SAME_EMPTY = (b"Couldn't open standard output (write mode): it is the file to patch, now empty "
              b"(the shell's > empties it before envpatch starts)\n")
# Longer than two of the program's 8 KB blocks.
BIG = b"a line of the long template {%A%} that is read in blocks\r\n" * 400

DOS_CASES = [
    DosCase("no names: usage with the full path", "", USAGE, 255),
    DosCase("three names: usage", " T.TXT O.TXT X.TXT", USAGE, 255, T,
            {"O.TXT": None, "X.TXT": None}),
    DosCase("runs of blanks and tabs", "  T.TXT \t  O.TXT \t ", files=T, env=["A=1"],
            expect={"O.TXT": b"a1b\r\n"}),
    DosCase("quoted name keeps its blank", ' "NO FILE.TXT"', read_mode(b"NO FILE.TXT"), 255),
    DosCase("quote ends the name before it", ' NOPE"T.TXT"', read_mode(b"NOPE"), 255, T),
    DosCase("quote to the end of the line", ' "A \t B', read_mode(b"A \t B"), 255),
    DosCase("backslash makes a quote ordinary", ' \\"Q.TXT', read_mode(b'"Q.TXT'), 255),
    DosCase("backslash elsewhere is ordinary", " SUB\\T.TXT", files={"SUB\\T.TXT": b"x\r\n"},
            stdout=True, expect={"S.TXT": b"x\r\n"}),
    DosCase("no empty argument", ' "" T.TXT ""', files=T, env=["A=1"], stdout=True,
            expect={"S.TXT": b"a1b\r\n"}),
    DosCase("quoted sections make three names", ' a"b c"d', USAGE, 255),
    DosCase("/? asks for help: usage, errorlevel 0", " /?", USAGE, 0),
    DosCase("/? first asks for help whatever follows", " /? T.TXT O.TXT", USAGE, 0, T,
            {"O.TXT": None}),
    DosCase("/? after the names asks for help", " T.TXT O.TXT /?", USAGE, 0, T, {"O.TXT": None}),
    DosCase("/? as the second name asks for help", " T.TXT /?", USAGE, 0, T, {"?": None}),
    DosCase("/?? is a name", " /??", read_mode(b"/??"), 255),
    DosCase("errorlevel 0 from a batch file", " T.TXT O.TXT", files=T, env=["A=1"],
            direct=True, expect={"O.TXT": b"a1b\r\n"}),
    DosCase("errorlevel 255 from a batch file", " NOPE.TXT", status=255, direct=True),
    DosCase("a full tail of one-letter names", " a" * 60, status=255, direct=True),
    DosCase("a full tail of quoted names", ' "a"b' * 30, status=255, direct=True),
    DosCase("NUL as the output", " T.TXT NUL", files=T),
    DosCase("NUL as the input", " NUL O.TXT", files={"O.TXT": UNCHANGED}, expect={"O.TXT": b""}),
    DosCase("missing input keeps the output", " NOPE.TXT O.TXT", read_mode(b"NOPE.TXT"), 255,
            {"O.TXT": UNCHANGED}, {"O.TXT": UNCHANGED}),
    DosCase("missing drive for the output", " T.TXT Q:\\O.TXT", write_mode(b"Q:\\O.TXT"), 255, T),
    DosCase("missing drive for the input", " Q:\\T.TXT", read_mode(b"Q:\\T.TXT"), 255),
    DosCase("directory as the output", " T.TXT SUB", write_mode(b"SUB"), 255,
            {"T.TXT": T["T.TXT"], "SUB\\K.TXT": b"k"}),
    DosCase("directory as the input", " SUB O.TXT", read_mode(b"SUB"), 255,
            {"SUB\\K.TXT": b"k"}, {"O.TXT": None}),
    DosCase("same file, full path", " T.TXT C:\\D{n}\\T.TXT", SAME % b"C:\\D{n}\\T.TXT", 255, T, T),
    DosCase("same file, lower case", " T.TXT t.txt", SAME % b"t.txt", 255, T, T),
    DosCase("same file, through ..", " T.TXT SUB\\..\\T.TXT", SAME % b"SUB\\..\\T.TXT", 255,
            {"T.TXT": T["T.TXT"], "SUB\\K.TXT": b"k"}, T),
    # The same file is told by its canonical name: one that begins with
    # the input's, or that the input's begins with, is another file; one
    # that DOS cuts to the input's 8.3 name is the input.
    DosCase("an output whose name begins with the input's", " T T.TXT", files={"T": T["T.TXT"]},
            env=["A=1"], expect={"T": T["T.TXT"], "T.TXT": b"a1b\r\n"}),
    DosCase("an output whose name the input's begins with", " T.TXT T", files=T, env=["A=1"],
            expect=dict(T, T=b"a1b\r\n")),
    DosCase("an output whose extension begins with the input's", " TEMPLATE.TXT TEMPLATE.TX",
            files={"TEMPLATE.TXT": T["T.TXT"]}, env=["A=1"],
            expect={"TEMPLATE.TXT": T["T.TXT"], "TEMPLATE.TX": b"a1b\r\n"}),
    DosCase("an extension cut to the input's", " TEMPLATE.TXT TEMPLATE.TXTX", SAME % b"TEMPLATE.TXTX",
            255, {"TEMPLATE.TXT": T["T.TXT"]}, {"TEMPLATE.TXT": T["T.TXT"]}),
    DosCase("a name cut to the input's", " TEMPLATE.TXT TEMPLATEX.TXT", SAME % b"TEMPLATEX.TXT",
            255, {"TEMPLATE.TXT": T["T.TXT"]}, {"TEMPLATE.TXT": T["T.TXT"]}),
    # Standard output on the template itself. DOS gives a redirection no
    # name: it is told by the drive, date, time, size and position, and
    # by the system file table's entry.
    DosCase(">> onto the template", " T.TXT", SAME % b"standard output", 255, T, T,
            env=["A=1"], append="T.TXT"),
    DosCase(">> onto the template under another spelling", " t.txt", SAME % b"standard output",
            255, T, T, env=["A=1"], append="c:\\d{n}\\sub\\..\\T.TXT"),
    DosCase(">> of a long template onto itself", " BIG.TXT", SAME % b"standard output", 255,
            {"BIG.TXT": BIG}, {"BIG.TXT": BIG}, env=["A=1"], append="BIG.TXT"),
    DosCase("> onto the template: the shell has emptied it", " T.TXT", SAME_EMPTY, 255, T,
            {"T.TXT": b""}, env=["A=1"], redirect="T.TXT"),
    DosCase(">> onto another file appends", " T.TXT", files=dict(T, **{"O.TXT": b"before\r\n"}),
            env=["A=1"], append="O.TXT", expect={"O.TXT": b"before\r\na1b\r\n"}),
    DosCase(">> onto an empty file appends", " T.TXT", files=dict(T, **{"O.TXT": b""}),
            env=["A=1"], append="O.TXT", expect={"O.TXT": b"a1b\r\n"}),
    DosCase("> onto a new file", " T.TXT", files=T, env=["A=1"], redirect="N.TXT",
            expect={"N.TXT": b"a1b\r\n"}),
    # A file of the template's name, size, date and time in another folder
    # is another file only where DOS keeps its directory entry (DOSBox
    # does not); one that differs from the template in any of these is
    # always another file.
    DosCase(">> onto the template's namesake of another time", " SUB\\T.TXT",
            files={"SUB\\T.TXT": T["T.TXT"], "T.TXT": T["T.TXT"]}, env=["A=1"],
            times={"SUB\\T.TXT": 1262304000, "T.TXT": 1262304000 + 60}, append="T.TXT",
            expect={"T.TXT": T["T.TXT"] + b"a1b\r\n"}),
    DosCase(">> onto the template's namesake of another size", " SUB\\T.TXT",
            files={"SUB\\T.TXT": T["T.TXT"], "T.TXT": b"a{%A%}bc\r\n"}, env=["A=1"],
            times={"SUB\\T.TXT": 1262304000, "T.TXT": 1262304000}, append="T.TXT",
            expect={"T.TXT": b"a{%A%}bc\r\na1b\r\n"}),
    DosCase(">> onto a copy of the template: the same size, date and time, another name",
            " T.TXT", files=dict(T, **{"U.TXT": T["T.TXT"]}), env=["A=1"],
            times={"T.TXT": 1262304000, "U.TXT": 1262304000}, append="U.TXT",
            expect={"U.TXT": T["T.TXT"] + b"a1b\r\n"}),
    # The same folder as a second drive: nothing DOS tells shows the file
    # to be the template, yet a run never reads past the template's size
    # at its open, so the result is appended once and the run ends.
    DosCase(">> onto the template through a second drive: read no further than its size",
            " E:\\BIG.TXT", files={"BIG.TXT": BIG}, env=["A=1"], append="BIG.TXT", mount="E",
            expect={"BIG.TXT": BIG + BIG.replace(b"{%A%}", b"1")}),
    DosCase("full disk", " BIG.TXT A:\\OUT.TXT", b"Couldn't write A:\\OUT.TXT\n", 255,
            {"BIG.TXT": b"a line of text that fills the floppy {%A%}\r\n" * 12000}, env=["A=1"]),
    DosCase("full disk through >", " BIG.TXT", b"Couldn't write standard output\n", 255,
            {"BIG.TXT": b"more text {%A%}\r\n" * 100}, env=["A=1"], redirect="A:\\OUT2.TXT"),
    DosCase("SET X= removes X", " T.TXT", files={"T.TXT": b"{%E%}"}, env=["E=x", "E="],
            stdout=True, expect={"S.TXT": b"[%E%]"}),
    DosCase("SET upper-cases names", " T.TXT", files={"T.TXT": b"{%user%}{%USER%}"},
            env=["user=Bob"], stdout=True, expect={"S.TXT": b"[%user%]Bob"}),
    # Last: the program file itself, which a fault would empty.
    DosCase("the running program as input and output", " C:\\ENVPATCH.COM ..\\ENVPATCH.COM",
            SAME % b"..\\ENVPATCH.COM", 255, expect={"..\\ENVPATCH.COM": open(COM, "rb").read()}),
]


def floppy_image():
    """An empty 360 KB FAT12 floppy: drive A: fills up, as a real disk does."""
    sectors, per_fat = 720, 2
    boot = bytearray(512)
    boot[0:3] = b"\xEB\x3C\x90"
    boot[3:11] = b"ENVPATCH"
    boot[11:13] = (512).to_bytes(2, "little")  # bytes per sector
    boot[13] = 2                                # sectors per cluster
    boot[14:16] = (1).to_bytes(2, "little")     # reserved sectors
    boot[16] = 2                                # FATs
    boot[17:19] = (112).to_bytes(2, "little")   # root entries
    boot[19:21] = sectors.to_bytes(2, "little")
    boot[21] = 0xFD                             # media: 360 KB
    boot[22:24] = per_fat.to_bytes(2, "little")
    boot[24:26] = (9).to_bytes(2, "little")     # sectors per track
    boot[26:28] = (2).to_bytes(2, "little")     # heads
    boot[510:512] = b"\x55\xAA"
    image = bytearray(sectors * 512)
    image[0:512] = boot
    for fat in range(2):
        start = 512 * (1 + fat * per_fat)
        image[start:start + 3] = b"\xFD\xFF\xFF"
    return bytes(image)


def lay_out(cases):
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    shutil.copy(COM, os.path.join(WORK, "ENVPATCH.COM"))
    shutil.copy(LAUNCHER, os.path.join(WORK, "LAUNCH.COM"))
    with open(os.path.join(WORK, "FLOPPY.IMG"), "wb") as f:
        f.write(floppy_image())
    lines = ["@ECHO OFF", "IMGMOUNT A C:\\FLOPPY.IMG -t floppy"]
    for n, case in enumerate(cases):
        folder = f"D{n:03d}"
        case.tail = case.tail.replace("{n}", f"{n:03d}")
        case.append = case.append.replace("{n}", f"{n:03d}")
        case.message = case.message.replace(b"{n}", b"%03d" % n)
        for name, data in case.files.items():
            path = os.path.join(WORK, folder, *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        for name, when in case.times.items():
            os.utime(os.path.join(WORK, folder, *name.split("\\")), (when, when))
        os.makedirs(os.path.join(WORK, folder), exist_ok=True)
        lines.append(f"CD \\{folder}")
        if case.mount:
            lines.append(f"MOUNT {case.mount} {os.path.abspath(os.path.join(WORK, folder))} > NUL")
        lines += [f"SET {e}" for e in case.env]
        run = f"{PROGRAM}{case.tail}" if case.direct else f"C:\\LAUNCH.COM E.TXT {PROGRAM}{case.tail}"
        lines.append(run + (" > S.TXT" if case.stdout else "") +
                     (f" > {case.redirect}" if case.redirect else "") +
                     (f" >> {case.append}" if case.append else ""))
        lines.append("IF ERRORLEVEL 255 ECHO 255>R.TXT")
        lines.append("IF NOT ERRORLEVEL 1 ECHO 0>Z.TXT")
        lines += [f"SET {e.split('=')[0]}=" for e in case.env]
        if case.mount:
            lines.append(f"MOUNT -u {case.mount} > NUL")
        lines.append(end_line(folder))
    lines += ["CD \\", "ECHO done>DONE.TXT"]
    with open(os.path.join(WORK, "RUN.BAT"), "wb") as f:
        f.write("\r\n".join(lines).encode() + b"\r\n")


def read(folder, name):
    path = os.path.join(WORK, folder, *name.split("\\"))
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def status_of(folder):
    if (read(folder, "R.TXT") or b"").strip() == b"255":
        return 255
    if (read(folder, "Z.TXT") or b"").strip() == b"0":
        return 0
    return "neither 0 nor 255"


def check(n, case):
    folder = f"D{n:03d}"
    problems = []
    if status_of(folder) != case.status:
        problems.append(f"errorlevel {status_of(folder)}, expected {case.status}")
    if not case.direct:
        err = read(folder, "E.TXT")
        if err != BANNER + crlf(case.message):
            problems.append(f"standard error {err!r}")
    for name, data in case.expect.items():
        wrong = difference(read(folder, name), data)
        if wrong:
            problems.append(f"{name}: {wrong}")
    return problems


def main():
    if shutil.which("dosbox") is None:
        print("dosbox is not installed: DOS tests skipped")
        sys.exit(1 if os.environ.get("ENVPATCH_REQUIRE_DOSBOX") else 77)
    cases = list(expansion_cases()) + DOS_CASES
    lay_out(cases)
    run_dosbox(WORK, [f"D{n:03d}" for n in range(len(cases))],
               lambda folder: cases[int(folder[1:])].name)
    failed = 0
    for n, case in enumerate(cases):
        problems = check(n, case)
        if problems:
            failed += 1
            print(f"FAIL {case.name}: " + "; ".join(problems))
    print(f"{len(cases) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


main()
