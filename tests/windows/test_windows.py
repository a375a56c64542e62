"""The real envpatch.exe under Wine: the expansion table of the Linux tests,
to a file and to standard output, the command lines of the Linux table,
the command-line splitting of the DOS table, the cases only Windows has,
how a named output is replaced only once the run is complete, and the
run's options (-u, -l, -0, --only, -q, --) as Windows reads them.

usage: test_windows.py ENVPATCH.EXE LAUNCH.EXE OBJDUMP VERSION WORKDIR [ENVPATCH]
With the Linux build (ENVPATCH), 300 random templates as well, each
compared with the Linux build's output.
Exits 77 (skipped) without the program (no mingw-w64) or without wine,
unless ENVPATCH_REQUIRE_WINE is set.

One Wine prefix is made in WORKDIR for the run and one wineserver is kept
for it, so that each case costs a program start, not a Wine start.
"""

import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from cases import CASES, crlf, difference, read_as_text  # noqa: E402
from random_templates import random_environment, template  # noqa: E402

EXE, LAUNCHER, OBJDUMP, VERSION, WORK = sys.argv[1:6]
LINUX = sys.argv[6] if len(sys.argv) > 6 else None
PREFIX = os.path.join(WORK, "prefix")
# Standard error, like every line the program writes, has CR LF line ends.
BANNER = crlf(f"envpatch {VERSION} - fills a text template from the environment\n"
              "Documentation: README.TXT (in ENVPATCH-WIN64.ZIP)\n\n\n".encode())
T = {"t.txt": b"a{%A%}b\r\n"}
A = {"A": "1"}
UNCHANGED = b"must stay as it is\r\n"


def windows_path(path):
    """Wine shows the Unix root as drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@dataclass
class WinCase:
    name: str
    args: list = None        # the arguments, through wine's own start (it quotes each)
    message: bytes = b"\n"   # standard error after the banner, "\n" for line ends
    status: int = 0
    stdout: bytes = b""      # what standard output must hold
    files: dict = field(default_factory=dict)    # made in the case's folder first ("x/": folder)
    expect: dict = field(default_factory=dict)   # file name: bytes it must hold after, None: absent
    env: dict = field(default_factory=dict)
    line: str = None         # or the whole command line as given, through the launcher
    pipe: str = None         # the launcher's pipe \\.\pipe\envpatch-N then gives this text
    cmd: str = None          # or a command for CMD ("{exe}" is the program)
    read_only: tuple = ()    # files made read-only
    stdout_file: str = None  # standard output appended to this file instead of a pipe
    stdout_append: bool = True  # or, when false, the file emptied first, as a shell's > does
    launch_stdout: str = None  # the launcher gives the program this standard output: "null", "invalid"
    file_limit: int = None   # the program's writes past this many bytes of a file fail (RLIMIT_FSIZE)
    fifo: bytes = None       # t.fifo is a FIFO that gives this, then stays open until `during`
    during: str = None       # once the new output file is there: "interrupt" (Ctrl-C), or
                             # "remove" out.txt, and then the FIFO gives fifo once more and ends
    replaced: tuple = ()     # existing files that must be other files after (put in their place)
    in_place: tuple = ()     # existing files that must be the same files after (written in place)
    links: tuple = ()        # files that must still be symbolic links after
    reader_gone: bool = False  # standard output is a pipe whose reader has closed it
    own_copy: bool = False   # run a copy of the program in the case's folder, self.exe
    cwd: str = None          # the program runs in this folder of the case's
    quiet: bool = False      # standard error has no banner (-q): the message alone


def expansion_cases():
    for c in CASES:
        files = {"t.txt": c.template, "out.txt": b"old content that must go\r\n" * 100}
        if c.refused:
            message = c.refused.replace(b"{t}", b"t.txt")
            yield WinCase(c.name + " (standard output)", ["t.txt"], message, 255, files=files,
                          env=c.env)
            yield WinCase(c.name + " (file)", ["t.txt", "out.txt"], message, 255, files=files,
                          env=c.env, expect={"out.txt": files["out.txt"]})
            yield WinCase(c.name + " (new file)", ["t.txt", "new.txt"], message, 255, files=files,
                          env=c.env, expect={"new.txt": None})
            continue
        expected = crlf(c.windows if c.windows is not None else c.expected)
        yield WinCase(c.name + " (standard output)", ["t.txt"], files=files, env=c.env,
                      stdout=expected)
        yield WinCase(c.name + " (file)", ["t.txt", "out.txt"], files=files, env=c.env,
                      expect={"out.txt": expected})


# A failed call's message ends with the system's words for it: Wine's
# here, which are shorter than Windows' own.
def reason(text):
    return b": " + text.encode() if text else b""


def read_mode(name, why):
    return b"Couldn't open %s (read mode)%s\n" % (name.encode(), reason(why))


def write_mode(name, why):
    return b"Couldn't open %s (write mode)%s\n" % (name.encode(), reason(why))


def same_file(name):
    return b"Couldn't open %s (write mode): it is the file to patch\n" % name.encode()


SAME_EMPTY = (b"Couldn't open standard output (write mode): it is the file to patch, now empty "
              b"(the shell's > empties it before envpatch starts)\n")
SHARE = "\\\\envpatch\\cases"  # \\envpatch\cases: the cases' folder, mapped in the prefix


def usage():
    return b"usage: %s <File to Patch> [<Patched File>]\n" % windows_path(
        os.path.join(WORK, "envpatch.exe")).encode()


# What /?, --help and --version show after the banner: written out here,
# not taken from the source, so that a change to what the user reads
# fails this test until it is looked at.
HELP_OPTIONS = (
    b"  -u, --fail-unset  report each name whose tag got the placeholder (\"Not set:\n"
    b"                    NAME\") and exit with status 255 after the pass; a named\n"
    b"                    output that is replaced is then left as it was, but one\n"
    b"                    written in place, and standard output, have the text\n"
    b"  -l, --list        write each name that the tags look up, once, in the order\n"
    b"                    first met, one a line, to standard output, and nothing\n"
    b"                    else; no output file is opened\n"
    b"  -0, --null        with --list, end each name with a NUL, not a line end\n"
    b"      --only=NAMES  replace only the tags of these names (separated by\n"
    b"                    commas; the option may be repeated); every other tag is\n"
    b"                    written as it stands, {%NAME%}\n"
    b"  -q, --quiet       no banner and no empty lines; failures are still reported\n"
    b"  --                every later argument is a name\n")


def help_text():
    return b"usage: %s [OPTION]... <File to Patch> [<Patched File>]\n" % windows_path(
        os.path.join(WORK, "envpatch.exe")).encode() + HELP_OPTIONS


def command_line_cases():
    ab = {"a": b"x", "b": b"y"}
    folder = {"folder/": b""}
    same = dict(T, **{"sub/": b""})
    here = os.path.join(WORK, "cases")
    long_name = "n" * 1000 + ".txt"
    # Folders that make every path in them longer than Windows' 260.
    deep = "/".join(["d" * 50] * 6)
    deep_path = windows_path(os.path.join(here, "{n}", deep))
    deep_files = {deep + "/t.txt": T["t.txt"]}
    # A current folder may not be that long (Windows and Wine keep it under
    # 260): one half as deep, and relative names that go the rest.
    half = "/".join(["d" * 50] * 3)
    rest = "\\".join(["d" * 50] * 3) + "\\"
    return [
        WinCase("/? asks for help: usage and the options, status 0", ["/?"], help_text(), 0),
        WinCase("/? first asks for help whatever follows", ["/?", "t.txt", "out.txt"], help_text(), 0,
                files=T, expect={"out.txt": None}),
        WinCase("/? after the names asks for help", ["t.txt", "out.txt", "/?"], help_text(), 0,
                files=T, expect={"out.txt": None}),
        WinCase("/? as the second name asks for help", ["t.txt", "/?"], help_text(), 0, files=T),
        WinCase("/?? is a name", ["/??"], read_mode("/??", "Invalid name"), 255),
        # The command lines of the Linux table.
        WinCase("no names: usage with the program file's path", [], usage(), 255),
        WinCase("three names: usage, nothing opened", ["a", "b", "c"], usage(), 255, files=ab,
                expect={"c": None}),
        WinCase("four names: usage", ["a", "b", "c", "d"], usage(), 255, files=ab,
                expect={"c": None, "d": None}),
        WinCase("an empty argument is a name, as on Linux", [""], read_mode("", "Path not found"), 255),
        WinCase("an empty second argument is a name, as on Linux", ["t.txt", ""], write_mode("", "Path not found"),
                255, files=T, env=A),
        WinCase("missing input", ["missing.txt"], read_mode("missing.txt", "File not found"), 255),
        WinCase("directory as the input", ["folder", "out.txt"], read_mode("folder", "Access denied"), 255,
                files=folder, expect={"out.txt": None}),
        WinCase("% signs in a name are not formatting", ["%s%s.txt"], read_mode("%s%s.txt", "File not found"), 255),
        WinCase("missing input keeps the output", ["missing.txt", "out.txt"], read_mode("missing.txt", "File not found"),
                255, files={"out.txt": UNCHANGED}, expect={"out.txt": UNCHANGED}),
        WinCase("directory as the output", ["t.txt", "folder"], write_mode("folder", "Access denied"), 255,
                files=dict(T, **folder)),
        WinCase("missing folder for the output", ["t.txt", "no\\such\\dir\\out.txt"],
                write_mode("no\\such\\dir\\out.txt", "Path not found"), 255, files=T),
        WinCase("missing drive for the output", ["t.txt", "Q:\\out.txt"], write_mode("Q:\\out.txt", "File not found"),
                255, files=T),
        WinCase("missing drive for the input", ["Q:\\t.txt"], read_mode("Q:\\t.txt", "File not found"), 255),
        WinCase("read-only output file", ["t.txt", "ro.txt"], write_mode("ro.txt", "Access denied"), 255,
                files=dict(T, **{"ro.txt": UNCHANGED}), read_only=("ro.txt",),
                expect={"ro.txt": UNCHANGED}),
        *[WinCase(f"same file: {name}", ["t.txt", name], same_file(name), 255, files=same, env=A,
                  expect=T)
          for name in ("t.txt", ".\\t.txt", "./t.txt", "sub\\..\\t.txt", "T.TXT",
                       windows_path(os.path.join(here, "{n}", "t.txt")))],
        # Names that begin with the input's, or that the input's begins
        # with, and a name that DOS would cut to the input's 8.3 name: on
        # Windows all of them other files.
        *[WinCase(f"another file: {given} to {name}", [given, name], files={given: b"a{%A%}b\r\n"}, env=A,
                  expect={given: b"a{%A%}b\r\n", name: b"a1b\r\n"})
          for given, name in (("t.txt", "t.txt.txt"), ("t.txt", "t"), ("t", "t.txt"),
                              ("template.txt", "template.txtx"))],
        WinCase("same file: the running program", ["self.exe", ".\\self.exe"], same_file(".\\self.exe"), 255,
                own_copy=True),
        WinCase("same file: a hard link", ["t.txt", "hard.txt"], same_file("hard.txt"), 255,
                files=dict(T, **{"hard.txt": "=t.txt"}), expect=T),
        WinCase("same file: a symbolic link", ["t.txt", "soft.txt"], same_file("soft.txt"), 255,
                files=dict(T, **{"soft.txt": "->t.txt"}), expect=T),
        WinCase("same file, read-only: still the file to patch", ["t.txt", "t.txt"],
                same_file("t.txt"), 255, files=T, read_only=("t.txt",), expect=T),
        WinCase("standard output appended to the input (CMD >>)", cmd="{exe} t.txt >> t.txt",
                message=same_file("standard output"), status=255, files=T, env=A, expect=T),
        WinCase("standard output onto the input through CMD's >: emptied by CMD, refused",
                cmd="{exe} t.txt > t.txt", message=SAME_EMPTY, status=255, files=T, env=A,
                expect={"t.txt": b""}),
        WinCase("standard output appended to an empty input: refused, said to be empty",
                cmd="{exe} e.txt >> e.txt", message=SAME_EMPTY, status=255,
                files={"e.txt": b""}, expect={"e.txt": b""}),
        WinCase("standard output to a file through CMD: CR LF once", cmd="{exe} t.txt > s.txt",
                files=T, env=A, expect={"s.txt": b"a1b\r\n"}),
        WinCase("NUL as the output", ["t.txt", "NUL"], files=T),
        WinCase("nul as the output", ["t.txt", "nul"], files=T),
        WinCase("NUL as the input", ["NUL", "out.txt"], files={"out.txt": UNCHANGED},
                expect={"out.txt": b""}),
        WinCase("full disk", ["t.txt", "Z:\\dev\\full"], b"Couldn't write Z:\\dev\\full: Disk full\n", 255,
                files=T),
        WinCase("full disk on standard output", ["t.txt"], b"Couldn't write standard output: Disk full\n", 255,
                files=T, stdout_file="/dev/full"),
        WinCase("read error", ["Z:\\proc\\self\\mem"], b"Couldn't read Z:\\proc\\self\\mem: Not ready\n", 255),
        WinCase("standard output's reader gone: one message", ["t.txt"],
                b"Couldn't write standard output: Pipe not connected\n", 255, files=T, reader_gone=True),
        WinCase("empty input gives an empty output", ["empty.txt", "out.txt"],
                files={"empty.txt": b"", "out.txt": b"previous"}, expect={"out.txt": b""}),
        WinCase("new output file is created", ["t.txt", "new.txt"], files=T, env=A,
                expect={"new.txt": b"a1b\r\n"}),
        # Paths of 260 characters or more.
        WinCase("a full path of more than 300 characters", [deep_path + "\\t.txt", deep_path + "\\o.txt"],
                files=deep_files, env=A, expect={deep + "/o.txt": b"a1b\r\n"}),
        WinCase("relative names whose full path is more than 300 characters",
                [rest + "t.txt", rest + "sub\\..\\o.txt"], files=dict(deep_files, **{deep + "/sub/": b""}),
                env=A, cwd=half, expect={deep + "/o.txt": b"a1b\r\n"}),
        WinCase("a long path to the input itself is the same file", [rest + "t.txt", deep_path + "\\t.txt"],
                same_file(deep_path + "\\t.txt"), 255, files=deep_files, env=A, cwd=half,
                expect=deep_files),
        # On a share, the prefix is \\?\UNC\ in place of the name's own \\.
        WinCase("a long path on a share", [SHARE + "\\{n}\\" + deep.replace("/", "\\") + "\\t.txt",
                                           SHARE + "\\{n}\\" + deep.replace("/", "\\") + "\\o.txt"],
                files=deep_files, env=A, expect={deep + "/o.txt": b"a1b\r\n"}),
        WinCase("a long path that does not exist: the name as given", [deep_path + "\\no.txt"],
                read_mode(deep_path + "\\no.txt", "File not found"), 255, files=deep_files),
        # Text mode over long runs and the input's 64 KB blocks.
        WinCase("CRs far apart, one at a block's end, then a Ctrl-Z",
                ["crlf.txt", "out.txt"],
                files={"crlf.txt": b"x" * 65535 + b"\r\n" + b"{%A%}" * 9 + b"\r\n\r" +
                       b"y" * 40 + b"\r\n" + b"z" * 33 + b"\x1a" + b"w" * 20 + b"\r\n"},
                env=A, expect={"out.txt": b"x" * 65535 + b"\r\n" + b"1" * 9 + b"\r\n" + b"y" * 40 +
                               b"\r\n" + b"z" * 33}),
        # Text beyond ASCII: names and values are UTF-8 to the core.
        WinCase("non-ASCII file names", ["é€😀.txt", "ü.txt"], files={"é€😀.txt": b"<{%V%}>\n"},
                env={"V": "Grüße 😀"}, expect={"ü.txt": "<Grüße 😀>\r\n".encode()}),
        WinCase("non-ASCII name in a message", ["nö.txt"], read_mode("nö.txt", "File not found"), 255),
        # Names match as Windows matches them, without regard to case.
        WinCase("names set in CMD match in any case",
                cmd="set NÄME=x&& set user=Bob&& {exe} n.txt",
                files={"n.txt": "{%NÄME%}|{%näme%}|{%USER%}|{%user%}|{%nope%}{%NOPE%}\n".encode()},
                stdout="x|x|Bob|Bob|[%nope%][%NOPE%]\r\n".encode()),
        # A name with '=' follows the rule of every system: the entry
        # A=B=c begins with A=B= (Windows' own lookup of A=B finds nothing).
        WinCase("{%A=B%} with A=B=c gives c, in any case", ["t.txt"],
                files={"t.txt": b"{%A=B%}|{%a=b%}|{%A%}|{%A=%}|{%A=B=%}\n"}, env={"A": "B=c"},
                stdout=b"c|c|B=c|[%A=%]|[%A=B=%]\r\n"),
        WinCase("non-ASCII letters match in any case, other characters do not",
                # (Wine passes no variable with a non-ASCII name from Unix.)
                cmd="set ÄBC=1&& set ЖУК=2&& set k=V=W&& set MyVar=3&& {exe} n.txt",
                files={"n.txt": "{%äbc%}|{%жук%}|{%ÄBD%}|{%K=v%}|{%myvar%}\n".encode() +
                       b"{%\xe4bc%}|{%\xc3bc%}\n"},
                stdout="1|2|[%ÄBD%]|W|3\r\n".encode() + b"[%\xe4bc%]|[%\xc3bc%]\r\n"),
        # The command-line splitting of the in-process table, behind the
        # program's name: the C runtime's rule (see command_line_test.cpp).
        WinCase("runs of blanks and tabs", line="envpatch.exe  t.txt \t  o.txt \t ", files=T, env=A,
                expect={"o.txt": b"a1b\r\n"}),
        WinCase("quoted name keeps its blank", line='envpatch.exe "NO FILE.TXT"',
                message=read_mode("NO FILE.TXT", "File not found"), status=255),
        WinCase("a quote inside a name joins", line='envpatch.exe NOPE"t.txt"',
                message=read_mode("NOPEt.txt", "File not found"), status=255, files=T, expect=T),
        WinCase("quote to the end of the line", line='envpatch.exe "A \t B',
                message=read_mode("A \t B", "Invalid name"), status=255),
        WinCase("backslash makes a quote ordinary", line='envpatch.exe \\"Q.TXT',
                message=read_mode('"Q.TXT', "Invalid name"), status=255),
        WinCase("backslash elsewhere is ordinary", line="envpatch.exe SUB\\T.TXT",
                files={"SUB/T.TXT": b"x\r\n"}, stdout=b"x\r\n"),
        WinCase('"" is an empty argument', line='envpatch.exe "" t.txt ""', message=usage(),
                status=255, files=T),
        WinCase("a batch file's empty output name (\"%OUT%\")", line='envpatch.exe "t.txt" ""',
                message=write_mode("", "Path not found"), status=255, files=T, env=A),
        WinCase("a batch file's empty template name (\"%TPL%\")", line='envpatch.exe "" "out.txt"',
                message=read_mode("", "Path not found"), status=255, expect={"out.txt": None}),
        WinCase("quoted sections in one name", line='envpatch.exe a"b c"d', message=read_mode("ab cd", "File not found"),
                status=255),
        WinCase("a quoted folder, then the rest of the path", line='envpatch.exe "My Dir"\\t.txt o.txt',
                files={"My Dir/t.txt": b"a{%A%}b\r\n"}, env=A, expect={"o.txt": b"a1b\r\n"}),
        WinCase("a quoted folder ending in a backslash", line='envpatch.exe "My Dir\\\\" o.txt',
                message=read_mode("My Dir\\", "Access denied"), status=255, files={"My Dir/": b""},
                expect={"o.txt": None}),
        WinCase("2n + 1 backslashes before a quote: n and the quote",
                line='envpatch.exe a\\\\\\"b.txt', message=read_mode('a\\"b.txt', "Invalid name"), status=255),
        WinCase('"" inside a section: a quote, and the section closes',
                line='envpatch.exe "a""b c" d e', message=read_mode('a"b', "Invalid name"), status=255),
        WinCase("many one-letter names", line="envpatch.exe" + " a" * 60, message=usage(), status=255),
        WinCase("a line longer than DOS allows", line="envpatch.exe " + long_name,
                message=read_mode(long_name, "File not found"), status=255),
        WinCase("a pipe as the input: its end is the input's end", line="envpatch.exe {pipe} o.txt",
                pipe="a{%A%}b\r\nc", env=A, expect={"o.txt": b"a1b\r\nc"}),
        # How Windows skips the program's name.
        WinCase("quoted program name with blanks", line='"C:\\some where\\envpatch.exe" t.txt',
                files=T, env=A, stdout=b"a1b\r\n"),
        WinCase("an argument right after the name's closing quote", line='"envpatch.exe"t.txt',
                files=T, env=A, stdout=b"a1b\r\n"),
        WinCase("usage names the program file, not the name given", line='"C:\\other\\x.exe"',
                message=usage(), status=255),
    ]


def replace_cases():
    """A named output that is a regular file, or missing, is written into a
    new file beside it, which takes its place only once the run is
    complete: failures midway leave the old output as it was. (run_case
    checks after every case that no new file is left behind.)"""
    out = dict(T, **{"out.txt": UNCHANGED})
    # Several of the program's writes, so that the limit falls in the middle.
    big = b"a{%A%}b\r\n" * 60000
    fifo = b"a{%A%}b\r\n" * 1000
    # With the dot, ".envpatch-" and six characters, past the 255 a file
    # name may have: the new file cannot be made.
    long_name = "L" * 245
    deep = "/".join(["d" * 50] * 6)
    deep_path = windows_path(os.path.join(WORK, "cases", "{n}", deep))
    return [
        WinCase("an existing output is replaced by a new file", ["t.txt", "out.txt"], files=out, env=A,
                expect={"out.txt": b"a1b\r\n"}, replaced=("out.txt",)),
        WinCase("a write that fails midway leaves the old output as it was", ["big.txt", "out.txt"],
                b"Couldn't write out.txt: General failure\n", 255, files={"big.txt": big, "out.txt": UNCHANGED},
                env=A, file_limit=200000, expect={"out.txt": UNCHANGED}),
        WinCase("a write that fails midway leaves no output where there was none", ["big.txt", "new.txt"],
                b"Couldn't write new.txt: General failure\n", 255, files={"big.txt": big}, env=A,
                file_limit=200000, expect={"new.txt": None}),
        WinCase("Ctrl-C midway leaves the old output as it was, status 255", ["t.fifo", "out.txt"], b"",
                255, files={"out.txt": UNCHANGED}, fifo=fifo, during="interrupt", env=A,
                expect={"out.txt": UNCHANGED}),
        WinCase("an output removed during the run is made again", ["t.fifo", "out.txt"],
                files={"out.txt": UNCHANGED}, fifo=fifo, during="remove", env=A,
                expect={"out.txt": b"a1b\r\n" * 2000}),
        WinCase("a hard-linked output is written in place: both names get the text", ["t.txt", "out.txt"],
                files=dict(out, **{"other.txt": "=out.txt"}), env=A,
                expect={"out.txt": b"a1b\r\n", "other.txt": b"a1b\r\n"}, in_place=("out.txt",)),
        WinCase("a symbolic link as the output stays a link, and its file is replaced",
                ["t.txt", "link.txt"], files=dict(T, **{"real.txt": UNCHANGED, "link.txt": "->real.txt"}),
                env=A, expect={"real.txt": b"a1b\r\n"}, replaced=("real.txt",), links=("link.txt",)),
        WinCase("a name too long for the new file is written in place", ["t.txt", long_name],
                files=dict(T, **{long_name: UNCHANGED}), env=A, expect={long_name: b"a1b\r\n"},
                in_place=(long_name,)),
        WinCase("a full path of more than 300 characters: the existing output replaced",
                [deep_path + "\\t.txt", deep_path + "\\o.txt"],
                files={deep + "/t.txt": T["t.txt"], deep + "/o.txt": UNCHANGED}, env=A,
                expect={deep + "/o.txt": b"a1b\r\n"}, replaced=(deep + "/o.txt",)),
        # A Unix shell's redirection: a handle without a volume serial.
        WinCase("standard output appended to the input from a Unix shell (>>): refused", ["t.txt"],
                same_file("standard output"), 255, files=T, env=A, stdout_file="t.txt", expect=T),
        WinCase("standard output onto the input from a Unix shell (>): emptied by it, refused",
                ["t.txt"], SAME_EMPTY, 255, files=T, env=A, stdout_file="t.txt", stdout_append=False,
                expect={"t.txt": b""}),
        WinCase("standard output appended to another file from a Unix shell", ["t.txt"], files=T, env=A,
                stdout_file="s.txt", expect={"s.txt": b"a1b\r\n"}),
        # An empty template writes nothing: only the open can see the handle.
        *[WinCase(f"no standard output ({how}): refused at its open", line="envpatch.exe e.txt",
                  message=write_mode("standard output", "Invalid handle"), status=255,
                  files={"e.txt": b""}, launch_stdout=how)
          for how in ("null", "invalid")],
    ]


def option_cases():
    """The options of a pipeline's run, read as on Linux, but for what
    Windows has of its own: /? and --help show the options, names in
    --only compare without regard to case, --list ends its lines with CR
    LF, and "-" is a file."""
    # B is not set and C is empty: both get the placeholder; B is met twice.
    u = {"t.txt": b"{%B%}{%A%}{%C%}{%B%}\r\n"}
    u_env = {"A": "1", "C": ""}
    expanded = b"[%B%]1[%C%][%B%]\r\n"
    not_set = b"Not set: B\nNot set: C\n"
    u_out = dict(u, **{"out.txt": UNCHANGED})
    dash = {"-x": b"dash{%A%}\r\n"}
    unknown = lambda option: b"Unknown option: %s\n" % option.encode() + usage()  # noqa: E731
    return [
        # -u, --fail-unset
        WinCase("-u: each unset or empty name once, first met first; the text, then status 255",
                ["-u", "t.txt"], not_set, 255, files=u, env=u_env, stdout=expanded),
        WinCase("--fail-unset after the names", ["t.txt", "--fail-unset"], not_set, 255, files=u,
                env=u_env, stdout=expanded),
        WinCase("-u with every name set: a run like any other", ["-u", "t.txt", "out.txt"], files=u_out,
                env={"A": "1", "B": "2", "C": "3"}, expect={"out.txt": b"2132\r\n"}, replaced=("out.txt",)),
        WinCase("-u keeps the old output, the same file, and removes the new one", ["-u", "t.txt", "out.txt"],
                not_set, 255, files=u_out, env=u_env, expect={"out.txt": UNCHANGED}, in_place=("out.txt",)),
        WinCase("-u leaves no output where there was none", ["--fail-unset", "t.txt", "new.txt"], not_set, 255,
                files=u, env=u_env, expect={"new.txt": None}),
        WinCase("-u on a hard-linked output: written in place as it goes, so it has the text",
                ["-u", "t.txt", "out.txt"], not_set, 255, files=dict(u_out, **{"other.txt": "=out.txt"}),
                env=u_env, expect={"out.txt": expanded, "other.txt": expanded}),
        WinCase("-uq: the report alone, no banner and no empty line", ["-uq", "t.txt", "out.txt"], not_set,
                255, files=u_out, env=u_env, expect={"out.txt": UNCHANGED}, quiet=True),
        # -l, --list, -0, --null
        *[WinCase(f"{' '.join(args)}: each name once, first met first, {ends!r} after each", args,
                  b"" if quiet else b"\n", files=u, env=u_env, quiet=quiet,
                  stdout=b"".join(name + ends for name in (b"B", b"A", b"C")))
          for args, ends, quiet in ((["-l", "t.txt"], b"\r\n", False), (["t.txt", "--list"], b"\r\n", False),
                                    (["-l", "-0", "t.txt"], b"\0", False),
                                    (["--null", "t.txt", "--list"], b"\0", False),
                                    (["-l0q", "t.txt"], b"\0", True))],
        WinCase("--list of a template without tags: nothing", ["--list", "plain.txt"],
                files={"plain.txt": b"plain\r\n"}),
        # Spellings of one name are one name, as Windows compares names: the
        # first spelling met stands for it.
        WinCase("--list and -u name each name once, as first spelled", ["-lu", "s.txt"], b"Not set: b\n",
                255, files={"s.txt": b"{%b%}{%Path%}{%B%}{%PATH%}\r\n"},
                stdout=b"b\r\nPath\r\n"),
        WinCase("--list with a second name: usage, nothing opened", ["-l", "t.txt", "out.txt"], usage(), 255,
                files=u_out, expect={"out.txt": UNCHANGED}, in_place=("out.txt",)),
        # --only
        WinCase("--only: the other tags as they stand", ["--only", "A", "t.txt"], files=u, env=u_env,
                stdout=b"{%B%}1{%C%}{%B%}\r\n"),
        WinCase("--only= repeated, and a list with commas", ["--only=A", "t.txt", "--only", "C,B"],
                files=u, env=u_env, stdout=expanded),
        WinCase("--only compares names in any case, as Windows does", ["--only", "mIxEd,b", "m.txt"],
                files={"m.txt": b"{%MIXED%}|{%mixed%}|{%A%}|{%B%}\r\n"}, env={"Mixed": "v", "A": "1"},
                stdout=b"v|v|{%A%}|[%B%]\r\n"),
        WinCase("--only path replaces {%PATH%} and {%Path%}", cmd="set PATH=Z:\\x&& {exe} --only path p.txt",
                files={"p.txt": b"{%PATH%}|{%Path%}|{%A%}\r\n"}, stdout=b"Z:\\x|Z:\\x|{%A%}\r\n"),
        WinCase("-u --only: only the names listed can be not set", ["-u", "--only=c,a", "t.txt"],
                b"Not set: C\n", 255, files=u, env=u_env, stdout=b"{%B%}1[%C%]{%B%}\r\n"),
        # -q, --quiet
        WinCase("-q: no banner and no empty line", ["-q", "t.txt"], b"", files=u, env=u_env,
                stdout=expanded, quiet=True),
        WinCase("--quiet: a failure is still reported", ["--quiet", "missing.txt"],
                read_mode("missing.txt", "File not found"), 255, quiet=True),
        # Unknown options, and a name that begins with '-'.
        *[WinCase(f"{' '.join(args)}: a usage error, nothing opened", args, message, 255, files=u_out,
                  expect={"out.txt": UNCHANGED}, in_place=("out.txt",))
          for args, message in ((["-x", "t.txt", "out.txt"], unknown("-x")),
                                (["--frobnicate", "t.txt", "out.txt"], unknown("--frobnicate")),
                                (["-ux", "t.txt", "out.txt"], unknown("-ux")),
                                (["-?", "t.txt", "out.txt"], unknown("-?")),
                                (["-U", "t.txt", "out.txt"], unknown("-U")),
                                (["--HELP", "t.txt", "out.txt"], unknown("--HELP")),
                                (["--fail-unset=yes", "t.txt", "out.txt"], unknown("--fail-unset=yes")),
                                (["t.txt", "out.txt", "--only"],
                                 b"Option --only needs a list of names\n" + usage()))],
        WinCase("-qx: the usage error without the banner", ["-qx", "t.txt"], unknown("-qx"), 255, files=u,
                quiet=True),
        WinCase("-x is an option even where a file has that name", ["-x"], unknown("-x"), 255, files=dash),
        WinCase(".\\-x is the file -x", [".\\-x"], files=dash, env=A, stdout=b"dash1\r\n"),
        WinCase("-- ends the options: -x after it is the file", ["--", "-x"], files=dash, env=A,
                stdout=b"dash1\r\n"),
        WinCase("-- before the output: -u is its name", ["t.txt", "--", "-u"], files=T, env=A,
                expect={"-u": b"a1b\r\n"}),
        WinCase("a second -- is a name", ["--", "--"], read_mode("--", "File not found"), 255),
        WinCase("- is a file, not standard input", ["-"], files={"-": b"dash\r\n"}, stdout=b"dash\r\n"),
        # What asks for help, and what after -- does not.
        WinCase("--help lists the options, as /? does", ["--help"], help_text(), 0),
        WinCase("--version shows the same", ["--version"], help_text(), 0),
        WinCase("--help after options and names: help, nothing written", ["-u", "t.txt", "out.txt", "--help"],
                help_text(), 0, files=u, expect={"out.txt": None}),
        WinCase("--help after -- is a file", ["--", "--help"], read_mode("--help", "File not found"), 255),
        WinCase("/? after -- is a name", ["--", "/?"], read_mode("/?", "Invalid name"), 255),
    ]


CASE_LIMIT = 60
# Set once a case has hung: the cases not yet started are not run, so that
# a program that hangs on every input fails the test in about CASE_LIMIT.
HUNG = []


def run_in_group(command, during=None, **kwargs):
    """subprocess.run in a process group of its own, all of which is ended
    when the command has not finished in CASE_LIMIT seconds (a program that
    hangs under Wine leaves more than the wine process behind); None then.
    during(proc), where given, runs once the command has started."""
    with subprocess.Popen(command, start_new_session=True, **kwargs) as proc:
        try:
            if during:
                during(proc)
            out, err = proc.communicate(timeout=CASE_LIMIT)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.communicate()
            return None
    return subprocess.CompletedProcess(command, proc.returncode, out, err)


def random_cases(count=300, seed=20):
    """Random templates, each expected to give what the Linux build gives
    for the text Windows reads of it, with CR LF line ends, apart from the
    case of names: Windows finds a set name in any
    case, which the Linux build is shown by the same value under the
    lower-case spelling (the only other one the templates use)."""
    rng = random.Random(seed)
    work = os.path.join(WORK, "linux")
    os.makedirs(work)
    n = 0
    while n < count:
        env = random_environment(rng)
        text = template(rng, env)
        # Wine starts through a shell script, and a shell passes on no
        # variable whose name is not one of its own (a digit first).
        if any(k[0].isdigit() for k in env):
            continue
        linux_env = dict(env, **{k.lower(): v for k, v in env.items()})
        # Windows reads the template in DOS text mode, which the Linux build
        # does not: it is given the text as Windows reads it, and Windows
        # writes its result with CR LF line ends.
        t = os.path.join(work, "t.txt")
        with open(t, "wb") as f:
            f.write(read_as_text(text))
        expected = crlf(subprocess.run([LINUX, t], env=linux_env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       check=True, timeout=60).stdout)
        yield WinCase(f"random template {n:03d} (environment {env!r}, template {text[:80]!r})",
                      ["t.txt", "out.txt"], files={"t.txt": text}, env=env,
                      expect={"out.txt": expected})
        n += 1


def wine_env(extra=None):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(WORK, "home"),
           "WINEPREFIX": PREFIX, "WINEDEBUG": "-all", "LANG": "C.UTF-8"}
    env.update(extra or {})
    return env


def lay_out(n, case):
    folder = os.path.join(WORK, "cases", f"{n:03d}")
    os.makedirs(folder)
    for name, data in case.files.items():
        path = os.path.join(folder, name)
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, str) and data.startswith("="):
            os.link(os.path.join(folder, data[1:]), path)
        elif isinstance(data, str) and data.startswith("->"):
            os.symlink(data[2:], path)
        else:
            with open(path, "wb") as f:
                f.write(data)
    for name in case.read_only:
        os.chmod(os.path.join(folder, name), 0o444)
    if case.fifo is not None:
        os.mkfifo(os.path.join(folder, "t.fifo"))
    return folder


def new_files(folder):
    """The new output files (".NAME.envpatch-XXXXXX") in the case's folder."""
    return [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names
            if name.startswith(".") and ".envpatch-" in name]


def fifo_writer(case, folder, problems):
    """The FIFO's writing end, holding its first text, and what is done
    with it once the program has made its new output file. Held open for
    reading too, so that Wine's open of it does not wait for a writer."""
    fd = os.open(os.path.join(folder, "t.fifo"), os.O_RDWR)
    os.write(fd, case.fifo)

    def during(proc):
        deadline = time.monotonic() + CASE_LIMIT / 2
        while not new_files(folder) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        if not new_files(folder):
            problems.append("no new output file while the run was held")
        if case.during == "interrupt":
            proc.send_signal(signal.SIGINT)  # what Wine makes a console's Ctrl-C
            return
        os.remove(os.path.join(folder, "out.txt"))
        os.write(fd, case.fifo)
        os.close(fd)
        held[0] = None

    held = [fd]
    return during, held


def not_started(case, proc):
    """Now and then Wine fails to map a new process's first pages ("failed
    to map the shared user data", shown only where WINEDEBUG lets errors
    through) and ends it with status 1 before it has run: the program's
    banner, which it writes before anything else, is then missing, and CMD
    says it cannot recognise the command. (About one start in 2,000 here.)"""
    return (proc.returncode == 1 and proc.stderr == b"") or (
        case.cmd is not None and proc.stderr.startswith(b"Can't recognize"))


def run_case(n, case, again=False):
    if HUNG:
        return [f"not run: {HUNG[0]} hung before it"]
    folder = lay_out(n, case)
    exe = os.path.join(WORK, "envpatch.exe")
    if case.own_copy:
        exe = os.path.join(folder, "self.exe")
        shutil.copy(os.path.join(WORK, "envpatch.exe"), exe)
        case.expect = dict(case.expect, **{"self.exe": open(exe, "rb").read()})
    env = wine_env(case.env)
    if case.line is not None:
        command = ["wine", os.path.join(WORK, "launch.exe")]
        line = case.line.replace("{pipe}", f"\\\\.\\pipe\\envpatch-{n:03d}")
        env.update(ENVPATCH_TEST_PROGRAM=windows_path(exe), ENVPATCH_TEST_COMMAND_LINE=line)
        if case.launch_stdout:
            env.update(ENVPATCH_TEST_STANDARD_OUTPUT=case.launch_stdout)
        if case.pipe is not None:
            env.update(ENVPATCH_TEST_PIPE_NAME=f"\\\\.\\pipe\\envpatch-{n:03d}",
                       ENVPATCH_TEST_PIPE_TEXT=case.pipe)
    elif case.cmd is not None:
        command = ["wine", "cmd", "/c", case.cmd.replace("{exe}", windows_path(exe))]
    else:
        command = ["wine", exe] + [a.replace("{n}", f"{n:03d}") for a in case.args]
        case.message = case.message.replace(b"{n}", b"%03d" % n)
    extra = {}
    if case.file_limit:
        # SIGXFSZ left ignored, as Python has it, so that the write fails
        # instead of ending Wine.
        command = ["prlimit", f"--fsize={case.file_limit}", "--"] + command
        extra["restore_signals"] = False
    problems = []
    during, held = None, [None]
    if case.fifo is not None:
        during, held = fifo_writer(case, folder, problems)
    inodes = {name: os.stat(os.path.join(folder, name)).st_ino for name in case.replaced + case.in_place}
    stdout, reader = subprocess.PIPE, None
    if case.stdout_file:
        stdout = open(os.path.join(folder, case.stdout_file), "ab" if case.stdout_append else "wb")
    elif case.reader_gone:
        reader, stdout = os.pipe()
        os.close(reader)
    try:
        cwd = os.path.join(folder, case.cwd) if case.cwd else folder
        proc = run_in_group(command, during, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE, **extra)
    finally:
        if stdout is not subprocess.PIPE:
            os.close(stdout) if isinstance(stdout, int) else stdout.close()
        if held[0] is not None:
            os.close(held[0])
    if proc is None:
        HUNG.append(case.name)
        return problems + [f"did not end within {CASE_LIMIT} s: its process group was ended"]
    if not again and not_started(case, proc):
        print(f"note: Wine did not start {case.name!r}: run once more", flush=True)
        shutil.rmtree(folder)
        return run_case(n, case, again=True)
    if proc.returncode != case.status:
        problems.append(f"status {proc.returncode}, expected {case.status}")
    if proc.stderr != (b"" if case.quiet else BANNER) + crlf(case.message):
        problems.append(f"standard error {proc.stderr!r:.300}")
    out = proc.stdout if stdout is subprocess.PIPE else b""
    if out != case.stdout:
        problems.append(f"standard output: {difference(out, case.stdout)}")
    for name, data in case.expect.items():
        path = os.path.join(folder, name)
        got = open(path, "rb").read() if os.path.exists(path) else None
        if got != data:
            problems.append(f"{name}: {difference(got, data)}")
    for name, inode in inodes.items():
        path = os.path.join(folder, name)
        now = os.stat(path).st_ino if os.path.exists(path) else None
        if name in case.replaced and now == inode:
            problems.append(f"{name} was written in place, not replaced")
        if name in case.in_place and now != inode:
            problems.append(f"{name} was replaced, not written in place")
    problems += [f"{name} is no longer a symbolic link" for name in case.links
                 if not os.path.islink(os.path.join(folder, name))]
    problems += [f"new file left behind: {os.path.relpath(path, folder)}" for path in new_files(folder)]
    return problems


# The header's Windows version: Vista (6.0), the first with every function
# the program imports (CompareStringOrdinal).
HEADER_VERSIONS = {"MajorOSystemVersion": "6", "MinorOSystemVersion": "0",
                   "MajorSubsystemVersion": "6", "MinorSubsystemVersion": "0"}


def check_imports():
    """The program has its own runtime: KERNEL32 must be its one DLL. Its
    header names the Windows version that has everything it imports."""
    dump = subprocess.run([OBJDUMP, "-p", EXE], capture_output=True, text=True, check=True).stdout
    dlls = [line.split(":", 1)[1].strip() for line in dump.splitlines() if "DLL Name:" in line]
    fields = dict(line.split(None, 1) for line in dump.splitlines()
                  if line.split(None, 1)[0:1] and line.split()[0] in HEADER_VERSIONS)
    fields = {k: v.strip() for k, v in fields.items()}
    print(f"envpatch.exe: {os.path.getsize(EXE)} bytes, imports {', '.join(dlls)}, "
          f"Windows {fields.get('MajorSubsystemVersion')}.{fields.get('MinorSubsystemVersion')}")
    problems = [] if dlls == ["KERNEL32.dll"] else [f"imports {dlls}, expected KERNEL32.dll alone"]
    if fields != HEADER_VERSIONS:
        problems.append(f"header versions {fields}, expected {HEADER_VERSIONS}")
    return problems


def skip(why):
    print(f"{why}: Windows tests SKIPPED")
    sys.exit(1 if os.environ.get("ENVPATCH_REQUIRE_WINE") else 77)


def main():
    if not os.path.exists(EXE):
        skip("envpatch.exe was not built (no x86_64-w64-mingw32-g++)")
    if shutil.which("wine") is None or shutil.which("wineserver") is None:
        skip("wine is not installed")
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(os.path.join(WORK, "home"))
    shutil.copy(EXE, os.path.join(WORK, "envpatch.exe"))
    shutil.copy(LAUNCHER, os.path.join(WORK, "launch.exe"))
    failed = 0
    problems = check_imports()
    if problems:
        failed += 1
        print("FAIL imports: " + "; ".join(problems))
    # A limit from outside (CTest's) ends the run through the finally below,
    # which ends every Wine process of the prefix.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended from outside"))
    quiet = dict(env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, timeout=300)
    started = time.monotonic()
    subprocess.run(["wineboot", "-i"], **quiet)
    subprocess.run(["wineserver", "-w"], **quiet)
    # \\envpatch\cases is the cases' folder, as a share is under Wine.
    share = os.path.join(PREFIX, "dosdevices", "unc", "envpatch")
    os.makedirs(share, exist_ok=True)
    os.makedirs(os.path.join(WORK, "cases"), exist_ok=True)
    os.symlink(os.path.join(WORK, "cases"), os.path.join(share, "cases"))
    try:
        subprocess.run(["wineserver", "-p"], **quiet)
        # Wine's background services start with the first program and keep
        # its standard output and error: let them have nothing of ours.
        subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)
        cases = list(expansion_cases()) + command_line_cases() + replace_cases() + option_cases()
        if LINUX:
            cases += random_cases()
        ready = time.monotonic()
        print(f"Wine prefix made in {ready - started:.1f} s")
        # A program that kept reading its own output stops at 64 MB (the
        # wineserver, started before, is not bound by it).
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))
        # A few at a time: each case has a folder of its own.
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(run_case, range(len(cases)), cases))
        for case, problems in zip(cases, results):
            if problems:
                failed += 1
                print(f"FAIL {case.name}: " + "; ".join(problems))
        print(f"{len(cases)} cases run in {time.monotonic() - ready:.1f} s")
    finally:
        subprocess.run(["wineserver", "-k"], env=wine_env(), timeout=60)
        shutil.rmtree(PREFIX, ignore_errors=True)
    print(f"{len(cases) + 1 - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


main()
