"""Expansion cases run end to end on the real program, on Linux and in DOSBox.

Each case: a name, the template's bytes, the environment it needs, and the
expected output with "\n" for a line end. That is the output of Linux,
which reads and writes bytes as they stand; DOS and Windows write each line
end as CR LF (crlf). Where the template holds a CR or a Ctrl-Z, which MS-DOS
text mode drops or stops at as it reads, `expected` is the result in text
mode (before its line ends are written) and `raw` is Linux's. Cases marked
host_only need an environment that a DOS batch file
cannot set up (long values, '%' or '{' in values, lower-case names). A case
with `refused` is a template the program refuses before it creates or
writes anything: that message follows the banner ("{t}" is the template's
name) and the status is 255. `windows` is the expected output where Windows
differs (it matches names without regard to case).
"""

from dataclasses import dataclass, field


@dataclass
class Case:
    name: str
    template: bytes
    expected: bytes
    env: dict = field(default_factory=dict)
    host_only: bool = False
    refused: bytes = None
    windows: bytes = None
    raw: bytes = None

    def __post_init__(self):
        cooked = b"\r" in self.template or b"\x1a" in self.template
        assert (self.raw is not None) == (cooked and self.refused is None), self.name

    @property
    def linux(self):
        """What the Linux build writes."""
        return self.expected if self.raw is None else self.raw

    @property
    def text_mode(self):
        """What DOS writes (and Windows, but for `windows`)."""
        return crlf(self.expected)


UTF16 = b"Couldn't read {t}: it is UTF-16 text; save it as UTF-8\n"


def crlf(text: bytes) -> bytes:
    """Line ends as MS-DOS text mode writes them."""
    return text.replace(b"\n", b"\r\n")


def read_as_text(data: bytes) -> bytes:
    """A file as MS-DOS text mode reads it: up to its first Ctrl-Z, without
    its CRs. So DOS and Windows give crlf(what Linux gives for this)."""
    return data.split(b"\x1a", 1)[0].replace(b"\r", b"")


def difference(got, expected):
    """None when GOT (bytes, or None for no file) equals EXPECTED; else both
    lengths, the offset of the first difference and about 40 bytes of each
    side around it, which a failure of megabytes can show."""
    if got == expected:
        return None
    if got is None or expected is None:
        return f"{'no file' if got is None else f'{len(got)} bytes'} where " \
               f"{'no file' if expected is None else f'{len(expected)} bytes'} are expected"
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    start = max(at - 16, 0)
    return (f"{len(got)} bytes where {len(expected)} are expected, first different at byte {at}: "
            f"from byte {start} {got[start:start + 40]!r} where {expected[start:start + 40]!r} is expected")


ALL_BUT_CTRL_Z = bytes(b for b in range(256) if b != 0x1A)
N127 = b"N" * 127

# Reads and blocks: DOS reads 8 KB at a time, Linux and Windows 64 KB; a
# reader may also take the input in windows of 1 MB to 4 MB. Every size
# here is a multiple of each of them up to itself.
KB64, MB1, MB4 = 64 << 10, 1 << 20, 4 << 20
# Text whose input and output differ: CR LF and bare CRs, and a tag.
LINE = b"ab{%A%}cd\r\n\r"


def expanded(text):
    """TEXT with its only tag, {%A%}, as A=1 gives it."""
    return text.replace(b"{%A%}", b"1")


def lines_to(size):
    """Whole LINEs and x's, SIZE bytes of input."""
    count, rest = divmod(size, len(LINE))
    return LINE * count + b"x" * rest


def cooked_case(name, template):
    """A case of {%A%} tags, CRs and Ctrl-Zs: what text mode reads of it, and
    the bytes as they stand."""
    return Case(name, template, expanded(read_as_text(template)), {"A": "1"},
                raw=expanded(template))


def ctrl_z_at(offset, after=64):
    """A Ctrl-Z at OFFSET of the input, text before it and AFTER bytes of
    text, CRs and tags after it."""
    return cooked_case(f"Ctrl-Z at byte {offset}", lines_to(offset) + b"\x1a" + lines_to(after))


def ctrl_z_cases():
    # Nothing after a Ctrl-Z counts, however much follows it: more than
    # any read or window takes.
    yield cooked_case("Ctrl-Z followed by 5 MB of text, CRs and tags",
                      b"a{%A%}\r\n\x1a" + lines_to(5 << 20))
    yield cooked_case("Ctrl-Z right after a CR, then more than a block",
                      b"a\r\x1a\r\n{%A%}" + lines_to(KB64 + 100))
    # The last byte of a block or window, and the first of the next.
    for size in (KB64, MB1, MB4):
        yield ctrl_z_at(size - 1, after=KB64 + 100)
        yield ctrl_z_at(size, after=KB64 + 100)
    # A block of CRs alone is read past, not taken for the end.
    yield cooked_case("more than a block of CRs alone",
                      b"a" + b"\r" * (2 * KB64 + 1) + b"{%A%}\r\n" + b"\r" * KB64 + b"b")

CASES = [
    Case("letter", b"Dear {%USER%},\nYours.\n", b"Dear Bob,\nYours.\n", {"USER": "Bob"}),
    Case("CR LF input", b"a{%A%}\r\nb\r\n", b"a1\nb\n", {"A": "1"}, raw=b"a1\r\nb\r\n"),
    Case("bare CRs", b"a\rb\r\r{%A%}\r", b"ab1", {"A": "1"}, raw=b"a\rb\r\r1\r"),
    Case("CR LF inside a tag", b"x{%US\r\nER%}y", b"x[%US\nER%]y", {"USER": "Bob"},
         raw=b"x[%US\r\nER%]y"),
    Case("CR inside a name", b"x{%A\r%}y", b"x1y", {"A": "1"}, raw=b"x[%A\r%]y"),
    Case("Ctrl-Z", b"ab\ncd\x1aef\n", b"ab\ncd", raw=b"ab\ncd\x1aef\n"),
    Case("Ctrl-Z inside a tag", b"x{%A\x1a%}", b"x", {"A": "1"}, raw=b"x[%A\x1a%]"),
    Case("NUL bytes copied", b"a\x00b\n\x00{%A%}\x00", b"a\x00b\n\x001\x00", {"A": "1"}),
    Case("unset and empty", b"{%NOPE%}|{%%}", b"[%NOPE%]|[%%]"),
    Case("case matters (not on Windows)", b"{%user%}", b"[%user%]", {"USER": "Bob"},
         windows=b"Bob"),
    Case("abandoned name is kept", b"{%A%B%}{%B%}|{%AB}x{%CD%}", b"B[%AB%]|x9",
         {"A": "1", "B": "2", "ABCD": "9"}),
    Case("specials outside tags", b"50% off a}b %} }% {x {", b"50% off a}b %} }% {x {"),
    Case("equals inside a name", b"{%K%}|{%K=V%}", b"V=W|W", {"K": "V=W"}),
    Case("open tag at the end dropped", b"ab{%A\n", b"ab", {"A": "1"}),
    Case("no final line end", b"abc{%A%}", b"abc1", {"A": "1"}),
    Case("empty input", b"", b""),
    Case("2047 characters and a line end", b"x" * 2047 + b"\n", b"x" * 2047 + b"\n"),
    Case("tag across the 2047th character", b"x" * 2046 + b"{%A%}\n", b"x" * 2046 + b"1\n",
         {"A": "1"}),
    Case("long line with tags", (b"y" * 997 + b"{%A%}") * 10 + b"\n", (b"y" * 997 + b"1") * 10 + b"\n",
         {"A": "1"}),
    Case("127-byte name", b"{%" + N127 + b"%}", b"[%" + N127 + b"%]"),
    Case("128-byte name is overlong", b"{%" + N127 + b"X%}", b"[%" + N127 + b"%]"),
    Case("129-byte name is overlong", b"{%" + N127 + b"XY%}{%A%}", b"[%" + N127 + b"%]1", {"A": "1"}),
    Case("ends right after {", b"a{%A%}{", b"a1{", {"A": "1"}),
    Case("ends right after {%", b"a{%", b"a"),
    Case("ends right after % in a name", b"a{%A%", b"a", {"A": "1"}),
    Case("many placeholders in one line", b"{%UNSET_NAME%}" * 400, b"[%UNSET_NAME%]" * 400),
    Case("all byte values", ALL_BUT_CTRL_Z, ALL_BUT_CTRL_Z.replace(b"\r", b""), raw=ALL_BUT_CTRL_Z),
    Case("all 256 byte values: Ctrl-Z ends them", bytes(range(256)),
         bytes(range(0x1A)).replace(b"\r", b""), raw=bytes(range(256))),
    *ctrl_z_cases(),
    # What Notepad saves as "UTF-16 LE" and PowerShell 5.1's > write.
    Case("UTF-16 LE is refused", b"\xff\xfe" + "host={%HOST%}\r\nend\r\n".encode("utf-16-le"),
         b"", {"HOST": "srv"}, refused=UTF16),
    Case("UTF-16 BE is refused", b"\xfe\xff" + "{%HOST%}\r\n".encode("utf-16-be"), b"",
         refused=UTF16),
    # What `cmd /u` writes: UTF-16 LE without a mark.
    Case("UTF-16 LE without a mark is refused", "host={%HOST%}\r\n".encode("utf-16-le"), b"",
         {"HOST": "srv"}, refused=UTF16),
    Case("UTF-16 BE without a mark is refused", "{%HOST%}\r\n".encode("utf-16-be"), b"",
         refused=UTF16),
    # The mark is looked for in the bytes as they stand, before the CRs go.
    Case("CR, then FF FE, is text", b"\r\xff\xfe{%A%}\n", b"\xff\xfe1\n", {"A": "1"},
         raw=b"\r\xff\xfe1\n"),
    Case("UTF-8 mark passes through", b"\xef\xbb\xbf{%A%}\n", b"\xef\xbb\xbf1\n", {"A": "1"}),
    # Environments a DOS batch file cannot make.
    Case("value with spaces and %", b"<{%V%}>", b"< 50% off >", {"V": " 50% off "}, True),
    Case("value is not rescanned", b"{%T%}", b"{%B%}", {"T": "{%B%}", "B": "2"}, True),
    Case("lower-case variable", b"{%lower%}", b"x", {"lower": "x"}, True),
    Case("empty variable", b"{%E%}", b"[%E%]", {"E": ""}, True),
    Case("5000-character value", b"<{%LONG%}>\n", b"<" + b"v" * 5000 + b">\n", {"LONG": "v" * 5000}, True),
    Case("overlong name never takes a value", b"{%" + N127 + b"X%}", b"[%" + N127 + b"%]",
         {N127.decode(): "wrong"}, True),
]
