"""Expansion cases run end to end on the real program, on Linux and in DOSBox.

Each case: a name, the template's bytes, the environment it needs, and the
expected output with "\n" for a line end (the program writes every line end
as CR LF). Cases marked host_only need an environment that a DOS batch file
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


UTF16 = b"Couldn't read {t}: it is UTF-16 text; save it as UTF-8 or ANSI\n"


def crlf(text: bytes) -> bytes:
    return text.replace(b"\n", b"\r\n")


ALL_BUT_CTRL_Z = bytes(b for b in range(256) if b != 0x1A)
N127 = b"N" * 127

CASES = [
    Case("letter", b"Dear {%USER%},\nYours.\n", b"Dear Bob,\nYours.\n", {"USER": "Bob"}),
    Case("CR LF input", b"a{%A%}\r\nb\r\n", b"a1\nb\n", {"A": "1"}),
    Case("bare CRs dropped", b"a\rb\r\r{%A%}\r", b"ab1", {"A": "1"}),
    Case("CR LF inside a tag", b"x{%US\r\nER%}y", b"x[%US\nER%]y", {"USER": "Bob"}),
    Case("Ctrl-Z ends the input", b"ab\ncd\x1aef\n", b"ab\ncd"),
    Case("Ctrl-Z inside a tag", b"x{%A\x1a%}", b"x", {"A": "1"}),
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
    Case("all byte values", ALL_BUT_CTRL_Z, ALL_BUT_CTRL_Z.replace(b"\r", b"")),
    Case("all 256 byte values: Ctrl-Z ends them", bytes(range(256)),
         bytes(range(0x1A)).replace(b"\r", b"")),
    # What Notepad saves as "UTF-16 LE" and PowerShell 5.1's > write.
    Case("UTF-16 LE is refused", b"\xff\xfe" + "host={%HOST%}\r\nend\r\n".encode("utf-16-le"),
         b"", {"HOST": "srv"}, refused=UTF16),
    Case("UTF-16 BE is refused", b"\xfe\xff" + "{%HOST%}\r\n".encode("utf-16-be"), b"",
         refused=UTF16),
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
