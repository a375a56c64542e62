"""The real ENVPATCH.COM in DOSBox: the expansion table of the Linux tests
and the cases only DOS has, all in one DOSBox start.

usage: test_dos.py ENVPATCH.COM LAUNCH.COM VERSION WORKDIR
Exits 77 (skipped) without dosbox, unless ENVPATCH_REQUIRE_DOSBOX is set.
"""

import os
import re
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
    stray: list = None             # what the files beside the named ones hold (any names), or
                                   # None: the folder is not listed
    hook: str = ""                 # LAUNCH.COM's /K: a DOS call that fails or gets a Ctrl-C
    floppy: dict = None            # the files of a new floppy in A: (bytes, or bytes and
                                   # attributes), or None: no A:
    floppy_after: dict = None      # every file A: holds after, ANY for any text
    dos_version: str = ""          # the DOS version DOSBox reports for the case, "2 0"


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
                      expect={"O.TXT": c.text_mode}, stray=[])
        yield DosCase(c.name + " (>)", " T.TXT", files=files, env=env, stdout=True,
                      expect={"S.TXT": c.text_mode})


def read_mode(name, reason):
    return b"Couldn't open %s (read mode): %s\n" % (name, reason)


def write_mode(name, reason):
    return b"Couldn't open %s (write mode): %s\n" % (name, reason)


NOT_FOUND, NO_PATH, DENIED = b"File not found", b"Path not found", b"Access denied"
ANY = object()
READ_ONLY, HIDDEN = 0x01, 0x02


USAGE = b"usage: C:\\ENVPATCH.COM <File to Patch> [<Patched File>]\n"
T = {"T.TXT": b"a{%A%}b\r\n"}
SAME = b"Couldn't open %s (write mode): it is the file to patch\n"
SAME_EMPTY = (b"Couldn't open standard output (write mode): it is the file to patch, now empty "
              b"(the shell's > empties it before envpatch starts)\n")
# Longer than two of the program's 8 KB blocks.
BIG = b"a line of the long template {%A%} that is read in blocks\r\n" * 400
BIG_OUT = BIG.replace(b"{%A%}", b"1")
OLD = {"O.TXT": UNCHANGED}
# More than a 360 KB floppy holds, expanded.
FILLS_FLOPPY = b"a line of text that fills the floppy {%A%}\r\n" * 12000

DOS_CASES = [
    DosCase("no names: usage with the full path", "", USAGE, 255),
    DosCase("three names: usage", " T.TXT O.TXT X.TXT", USAGE, 255, T,
            {"O.TXT": None, "X.TXT": None}),
    DosCase("runs of blanks and tabs", "  T.TXT \t  O.TXT \t ", files=T, env=["A=1"],
            expect={"O.TXT": b"a1b\r\n"}),
    DosCase("quoted name keeps its blank", ' "NO FILE.TXT"', read_mode(b"NO FILE.TXT", NOT_FOUND),
            255),
    DosCase("quote ends the name before it", ' NOPE"T.TXT"', read_mode(b"NOPE", NOT_FOUND), 255, T),
    # DOSBox takes a tab or a quote in a name for a wrong path.
    DosCase("quote to the end of the line", ' "A \t B', read_mode(b"A \t B", NO_PATH), 255),
    DosCase("backslash makes a quote ordinary", ' \\"Q.TXT', read_mode(b'"Q.TXT', NO_PATH), 255),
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
    DosCase("/?? is a name", " /??", read_mode(b"/??", NOT_FOUND), 255),
    DosCase("errorlevel 0 from a batch file", " T.TXT O.TXT", files=T, env=["A=1"],
            direct=True, expect={"O.TXT": b"a1b\r\n"}),
    DosCase("errorlevel 255 from a batch file", " NOPE.TXT", status=255, direct=True),
    DosCase("a full tail of one-letter names", " a" * 60, status=255, direct=True),
    DosCase("a full tail of quoted names", ' "a"b' * 30, status=255, direct=True),
    DosCase("NUL as the output", " T.TXT NUL", files=T, stray=[]),
    DosCase("NUL as the input", " NUL O.TXT", files={"O.TXT": UNCHANGED}, expect={"O.TXT": b""}),
    DosCase("missing input keeps the output", " NOPE.TXT O.TXT", read_mode(b"NOPE.TXT", NOT_FOUND),
            255, {"O.TXT": UNCHANGED}, {"O.TXT": UNCHANGED}),
    # DOSBox gives 03 for a drive it does not have, where DOS gives 0Fh.
    DosCase("missing drive for the output", " T.TXT Q:\\O.TXT", write_mode(b"Q:\\O.TXT", NO_PATH),
            255, T),
    DosCase("missing drive for the input", " Q:\\T.TXT", read_mode(b"Q:\\T.TXT", NO_PATH), 255),
    DosCase("directory as the output", " T.TXT SUB", write_mode(b"SUB", DENIED), 255,
            {"T.TXT": T["T.TXT"], "SUB\\K.TXT": b"k"}, stray=[]),
    DosCase("directory as the input", " SUB O.TXT", read_mode(b"SUB", DENIED), 255,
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
    DosCase(">> onto the template from a second drive: read no further than its size",
            " BIG.TXT", files={"BIG.TXT": BIG}, env=["A=1"], append="E:\\BIG.TXT", mount="E",
            expect={"BIG.TXT": BIG + BIG_OUT}),
    # The template through a second drive letter, as the output or as the
    # template: told by its 8.3 name, date, time and size.
    DosCase("the template through a second drive as the output", " T.TXT E:\\T.TXT",
            SAME % b"E:\\T.TXT", 255, T, T, env=["A=1"], mount="E", stray=[]),
    DosCase("the template named through a second drive, the output without it", " E:\\U.TXT U.TXT",
            SAME % b"U.TXT", 255, {"U.TXT": T["T.TXT"]}, {"U.TXT": T["T.TXT"]}, env=["A=1"],
            mount="E", stray=[]),
    DosCase("the template named through a second drive, the output by its full path",
            " E:\\V.TXT C:\\D{n}\\V.TXT", SAME % b"C:\\D{n}\\V.TXT", 255, {"V.TXT": T["T.TXT"]},
            {"V.TXT": T["T.TXT"]}, env=["A=1"], mount="E", stray=[]),
    # The price of it: a copy with all of these is refused too, one that
    # differs in any of them is replaced.
    DosCase("a copy of the template's name, date, time and size is refused", " T.TXT SUB\\T.TXT",
            SAME % b"SUB\\T.TXT", 255, {"T.TXT": T["T.TXT"], "SUB\\T.TXT": T["T.TXT"]},
            {"SUB\\T.TXT": T["T.TXT"]}, env=["A=1"],
            times={"T.TXT": 1262304000, "SUB\\T.TXT": 1262304000}),
    DosCase("a copy of the template of another time is replaced", " T.TXT SUB\\T.TXT",
            files={"T.TXT": T["T.TXT"], "SUB\\T.TXT": T["T.TXT"]}, env=["A=1"],
            times={"T.TXT": 1262304000, "SUB\\T.TXT": 1262304000 + 60},
            expect={"T.TXT": T["T.TXT"], "SUB\\T.TXT": b"a1b\r\n"}),
    # The output is replaced once the run is complete. A failure before
    # that leaves the old output and no other file; once the old one is
    # deleted, the new text is kept, under its temporary name if need be.
    DosCase("a new output leaves no other file", " T.TXT N.TXT", files=T, env=["A=1"],
            expect={"N.TXT": b"a1b\r\n"}, stray=[]),
    DosCase("a read failing midway keeps the old output", " BIG.TXT O.TXT",
            b"Couldn't read BIG.TXT: Access denied\n", 255, dict(OLD, **{"BIG.TXT": BIG}), OLD,
            env=["A=1"], hook="/F3F2", stray=[]),
    DosCase("Ctrl-C midway keeps the old output", " BIG.TXT O.TXT", b"", 255,
            dict(OLD, **{"BIG.TXT": BIG}), OLD, env=["A=1"], hook="/C3F2", stray=[]),
    DosCase("an old output that cannot be deleted is kept", " BIG.TXT O.TXT",
            b"Couldn't write O.TXT: Access denied\n", 255, dict(OLD, **{"BIG.TXT": BIG}), OLD,
            env=["A=1"], hook="/F41", stray=[]),
    DosCase("a failed rename leaves the new text beside", " BIG.TXT O.TXT",
            b"Couldn't write O.TXT: Access denied\n", 255, dict(OLD, **{"BIG.TXT": BIG}),
            {"O.TXT": None}, env=["A=1"], hook="/F56", stray=[BIG_OUT]),
    DosCase("Ctrl-C at the rename leaves the new text beside", " BIG.TXT O.TXT", b"", 255,
            dict(OLD, **{"BIG.TXT": BIG}), {"O.TXT": None}, env=["A=1"], hook="/C56",
            stray=[BIG_OUT]),
    DosCase("a drive without a folder: the new file in its current folder", " T.TXT C:O.TXT",
            b"Couldn't write C:O.TXT: Access denied\n", 255, dict(OLD, **T), {"O.TXT": None},
            env=["A=1"], hook="/F56", stray=[b"a1b\r\n"]),
    # Where no new file can be made, the output is written in place, as
    # before: DOS 2 has no 5Ah (a create in place, 3Ch, failing shows it).
    DosCase("where 5Ah fails, the output is written in place", " T.TXT O.TXT", files=dict(OLD, **T),
            env=["A=1"], hook="/F5A", expect={"O.TXT": b"a1b\r\n"}, stray=[]),
    DosCase("DOS 2 writes the output in place", " T.TXT O.TXT",
            b"Couldn't open O.TXT (write mode): Access denied\n", 255, dict(OLD, **T), OLD,
            env=["A=1"], hook="/F3C", dos_version="2 0", stray=[]),
    # A floppy of its own in A: for each: a real disk that fills up and
    # keeps attributes, where a host folder does neither.
    DosCase("replaced on a floppy", " T.TXT A:\\OUT.TXT", files=T, env=["A=1"],
            floppy={"OUT.TXT": UNCHANGED}, floppy_after={"OUT.TXT": b"a1b\r\n"}),
    DosCase("a read-only output is refused", " T.TXT A:\\RO.TXT",
            write_mode(b"A:\\RO.TXT", DENIED), 255, T, env=["A=1"],
            floppy={"RO.TXT": (UNCHANGED, READ_ONLY)}, floppy_after={"RO.TXT": UNCHANGED}),
    # DOS's delete passes over a hidden file: its rename would fail.
    DosCase("a hidden output is refused", " T.TXT A:\\H.TXT", write_mode(b"A:\\H.TXT", DENIED), 255, T,
            env=["A=1"], floppy={"H.TXT": (UNCHANGED, HIDDEN)}, floppy_after={"H.TXT": UNCHANGED}),
    DosCase("full disk", " BIG.TXT A:\\OUT.TXT", b"Couldn't write A:\\OUT.TXT: Disk full\n", 255,
            {"BIG.TXT": FILLS_FLOPPY}, env=["A=1"], floppy={}, floppy_after={}),
    DosCase("full disk midway keeps the old output", " BIG.TXT A:\\OUT.TXT",
            b"Couldn't write A:\\OUT.TXT: Disk full\n", 255, {"BIG.TXT": FILLS_FLOPPY}, env=["A=1"],
            floppy={"OUT.TXT": UNCHANGED * 100}, floppy_after={"OUT.TXT": UNCHANGED * 100}),
    DosCase("full disk through >", " BIG.TXT", b"Couldn't write standard output: Disk full\n", 255,
            {"BIG.TXT": FILLS_FLOPPY}, env=["A=1"], redirect="A:\\OUT2.TXT", floppy={},
            floppy_after={"OUT2.TXT": ANY}),
    DosCase("SET X= removes X", " T.TXT", files={"T.TXT": b"{%E%}"}, env=["E=x", "E="],
            stdout=True, expect={"S.TXT": b"[%E%]"}),
    DosCase("SET upper-cases names", " T.TXT", files={"T.TXT": b"{%user%}{%USER%}"},
            env=["user=Bob"], stdout=True, expect={"S.TXT": b"[%user%]Bob"}),
    # Last: the program file itself, which a fault would empty.
    DosCase("the running program as input and output", " C:\\ENVPATCH.COM ..\\ENVPATCH.COM",
            SAME % b"..\\ENVPATCH.COM", 255, expect={"..\\ENVPATCH.COM": open(COM, "rb").read()}),
]


# The 360 KB FAT12 floppy: 2 sectors a cluster, 2 FATs of 2 sectors, 112
# root entries; so the root at sector 5, the data (cluster 2) at 12.
SECTOR, CLUSTER, SECTORS, PER_FAT, ROOT_ENTRIES = 512, 1024, 720, 2, 112
ROOT, DATA = SECTOR * (1 + 2 * PER_FAT), SECTOR * (1 + 2 * PER_FAT + ROOT_ENTRIES * 32 // SECTOR)


def fat_entry(image, fat_start, n, value=None):
    at = fat_start + n * 3 // 2
    word = int.from_bytes(image[at:at + 2], "little")
    if value is None:
        return word >> 4 if n % 2 else word & 0xFFF
    word = (word & 0xF) | value << 4 if n % 2 else (word & 0xF000) | value
    image[at:at + 2] = word.to_bytes(2, "little")


def floppy_image(files):
    """A 360 KB FAT12 floppy holding FILES (name: bytes, or bytes and
    attributes) in its root: a drive that fills up, as a real disk does."""
    boot = bytearray(SECTOR)
    boot[0:3] = b"\xEB\x3C\x90"
    boot[3:11] = b"ENVPATCH"
    boot[11:13] = SECTOR.to_bytes(2, "little")
    boot[13] = CLUSTER // SECTOR
    boot[14:16] = (1).to_bytes(2, "little")     # reserved sectors
    boot[16] = 2                                # FATs
    boot[17:19] = ROOT_ENTRIES.to_bytes(2, "little")
    boot[19:21] = SECTORS.to_bytes(2, "little")
    boot[21] = 0xFD                             # media: 360 KB
    boot[22:24] = PER_FAT.to_bytes(2, "little")
    boot[24:26] = (9).to_bytes(2, "little")     # sectors per track
    boot[26:28] = (2).to_bytes(2, "little")     # heads
    boot[510:512] = b"\x55\xAA"
    image = bytearray(SECTORS * SECTOR)
    image[0:SECTOR] = boot
    for fat in range(2):
        start = SECTOR * (1 + fat * PER_FAT)
        image[start:start + 3] = b"\xFD\xFF\xFF"
    cluster = 2
    for k, (name, data) in enumerate(files.items()):
        data, attributes = data if isinstance(data, tuple) else (data, 0)
        stem, _, ext = name.partition(".")
        entry = bytearray(32)
        entry[0:11] = stem.ljust(8).encode() + ext.ljust(3).encode()
        entry[11] = attributes
        entry[22:24] = (12 << 11).to_bytes(2, "little")                   # 12:00
        entry[24:26] = (30 << 9 | 1 << 5 | 1).to_bytes(2, "little")       # 2010-01-01
        count = (len(data) + CLUSTER - 1) // CLUSTER
        entry[26:28] = (cluster if count else 0).to_bytes(2, "little")
        entry[28:32] = len(data).to_bytes(4, "little")
        image[ROOT + 32 * k:ROOT + 32 * k + 32] = entry
        for c in range(cluster, cluster + count):
            for fat in range(2):
                fat_entry(image, SECTOR * (1 + fat * PER_FAT), c, c + 1 if c + 1 < cluster + count else 0xFFF)
        at = DATA + (cluster - 2) * CLUSTER
        image[at:at + len(data)] = data
        cluster += count
    return bytes(image)


def floppy_files(image):
    """Every file in the root of a floppy_image, name: bytes."""
    files = {}
    for k in range(ROOT_ENTRIES):
        entry = image[ROOT + 32 * k:][:32]
        if entry[0] == 0:
            break
        if entry[0] == 0xE5 or entry[11] & 0x18:  # deleted, a label or a folder
            continue
        name = entry[0:8].decode().rstrip() + ("." + entry[8:11].decode().rstrip()).rstrip(".")
        size, cluster, data = int.from_bytes(entry[28:32], "little"), entry[26] | entry[27] << 8, b""
        while 2 <= cluster < 0xFF8 and len(data) < size:
            data += image[DATA + (cluster - 2) * CLUSTER:][:CLUSTER]
            cluster = fat_entry(image, SECTOR, cluster)
        files[name] = data[:size]
    return files


def lay_out(cases):
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    shutil.copy(COM, os.path.join(WORK, "ENVPATCH.COM"))
    shutil.copy(LAUNCHER, os.path.join(WORK, "LAUNCH.COM"))
    lines = ["@ECHO OFF"]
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
        if case.floppy is not None:
            with open(os.path.join(WORK, f"F{n:03d}.IMG"), "wb") as f:
                f.write(floppy_image(case.floppy))
            lines.append(f"IMGMOUNT A C:\\F{n:03d}.IMG -t floppy > NUL")
        lines += [f"SET {e}" for e in case.env]
        if case.dos_version:
            lines.append(f"VER SET {case.dos_version}")
        launch = f"C:\\LAUNCH.COM E.TXT {case.hook + ' ' if case.hook else ''}"
        run = f"{PROGRAM}{case.tail}" if case.direct else f"{launch}{PROGRAM}{case.tail}"
        lines.append(run + (" > S.TXT" if case.stdout else "") +
                     (f" > {case.redirect}" if case.redirect else "") +
                     (f" >> {case.append}" if case.append else ""))
        lines.append("IF ERRORLEVEL 255 ECHO 255>R.TXT")
        lines.append("IF NOT ERRORLEVEL 1 ECHO 0>Z.TXT")
        lines += [f"SET {e.split('=')[0]}=" for e in case.env]
        if case.dos_version:
            lines.append("VER SET 5 0")  # DOSBox's own
        if case.floppy is not None:
            lines.append("IMGMOUNT -u A > NUL")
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


# What the batch file and LAUNCH.COM leave in a case's folder.
HARNESS = {"E.TXT", "R.TXT", "Z.TXT", "END.TXT", "S.TXT"}
# The names DOSBox's 5Ah makes: eight letters, no extension.
TEMPORARY = re.compile(r"[A-Z]{8}")


def strays(folder, case):
    """Problems with the files of FOLDER beside the case's own and those it
    expects, whose texts must be CASE.stray's, each under a name of 5Ah's."""
    named = {k.split("\\")[0] for k, v in list(case.files.items()) + list(case.expect.items())
             if v is not None}
    others = sorted(set(os.listdir(os.path.join(WORK, folder))) - named - HARNESS)
    if sorted(read(folder, name) for name in others) != sorted(case.stray):
        return [f"files beside: {others}, holding {[read(folder, name)[:40] for name in others]}"]
    return [f"{name} is not a name of DOSBox's 5Ah" for name in others if not TEMPORARY.fullmatch(name)]


def floppy_problems(n, case):
    with open(os.path.join(WORK, f"F{n:03d}.IMG"), "rb") as f:
        held = floppy_files(f.read())
    if set(held) != set(case.floppy_after):
        return [f"A: holds {sorted(held)}, expected {sorted(case.floppy_after)}"]
    return [f"A:\\{name}: {difference(held[name], data)}" for name, data in case.floppy_after.items()
            if data is not ANY and held[name] != data]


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
    if case.stray is not None:
        problems += strays(folder, case)
    if case.floppy_after is not None:
        problems += floppy_problems(n, case)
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
