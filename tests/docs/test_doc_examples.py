"""The documents' examples, run against the built envpatch.

usage: test_doc_examples.py ENVPATCH README.md envpatch.1

Markup (invisible where the documents are read):

- README.md: `<!-- example: template NAME -->`, `<!-- example: command -->`
  and `<!-- example: output [NAME] -->`, each just before a fenced block.
  A command is one line: NAME=VALUE words, then `envpatch` and its
  arguments. An output block without a NAME is standard output; with one,
  the file the command writes. Templates, a command and its outputs make
  one example; the next template starts another.
- README.md: `<!-- example-table ... -->` just before a table with the
  columns "template", "also set" and "output". Each row runs in the
  environment named by the NAME=VALUE code spans of the paragraph just
  above the marker, with the row's "also set" added; the template is
  written without a line end, and the output is standard output. Every
  template and output cell is exactly one code span. A marker that says
  `options "..."` runs each row with those options before the template.
- envpatch.1: `.\\" example: KIND [NAME]` as above, each just before an
  `.nf` ... `.fi` block.

Anything marked that cannot be read in this way fails the test: no example
is passed over. The README's test command must also stand in .ci/run.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from summary import run_and_exit  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
README = sys.argv[2]
MAN_PAGE = sys.argv[3]
WRAPPER = os.environ.get("ENVPATCH_TEST_WRAPPER", "").split()

MARKER = re.compile(r"<!-- example: (template|command|output)(?: (\S+))? -->")
TABLE_MARKER = re.compile(r"<!-- example-table\b.*-->")
MAN_MARKER = re.compile(r'\.\\" example: (template|command|output)(?: (\S+))?$')
CODE_SPAN = re.compile(r"`([^`]*)`")
ASSIGNMENT = re.compile(r"^([^=\s]+)=(.*)$", re.S)


def fenced_block(lines, i, where):
    """The lines of the fenced block that starts at or after LINES[I]
    (blank lines between allowed), each with its LF."""
    while i < len(lines) and not lines[i].strip():
        i += 1
    if i >= len(lines) or not lines[i].startswith("```"):
        raise ValueError(f"{where}: no fenced block after the marker")
    body = []
    for line in lines[i + 1:]:
        if line.startswith("```"):
            return "".join(body)
        body.append(line)
    raise ValueError(f"{where}: the fenced block is not closed")


ROFF_ESCAPES = {r"\-": "-", r"\e": "\\", r"\(aq": "'", r"\&": ""}


def unroff(line, where):
    out, i = [], 0
    while i < len(line):
        if line[i] == "\\":
            for escape, text in ROFF_ESCAPES.items():
                if line.startswith(escape, i):
                    out.append(text)
                    i += len(escape)
                    break
            else:
                raise ValueError(f"{where}: a roff escape the test does not read: {line!r}")
        else:
            out.append(line[i])
            i += 1
    return "".join(out)


def nf_block(lines, i, where):
    """The text of the .nf ... .fi block right after LINES[I - 1]."""
    if i >= len(lines) or lines[i].rstrip("\n") != ".nf":
        raise ValueError(f"{where}: no .nf block right after the marker")
    body = []
    for line in lines[i + 1:]:
        if line.rstrip("\n") == ".fi":
            return "".join(body)
        if line.startswith((".", "'")):
            raise ValueError(f"{where}: a request inside the example: {line!r}")
        body.append(unroff(line.rstrip("\n"), where) + "\n")
    raise ValueError(f"{where}: the .nf block is not closed")


def group(marked, where):
    """(kind, name, text) in document order as examples: a dict of
    templates, a command and outputs each."""
    examples, current = [], None
    for kind, name, text, line in marked:
        here = f"{where}:{line}"
        if kind == "template":
            if current is None or current["command"] is not None:
                current = {"templates": {}, "command": None, "outputs": [], "where": here}
                examples.append(current)
            if not name:
                raise ValueError(f"{here}: a template needs a file name")
            current["templates"][name] = text
        elif kind == "command":
            if current is None or current["command"] is not None:
                raise ValueError(f"{here}: a command without a template before it")
            if text.count("\n") != 1:
                raise ValueError(f"{here}: a command is one line")
            current["command"] = text.strip()
        else:
            if current is None or current["command"] is None:
                raise ValueError(f"{here}: an output without a command before it")
            current["outputs"].append((name, text))
    for example in examples:
        if example["command"] is None or not example["outputs"]:
            raise ValueError(f"{example['where']}: an example needs a command and an output")
    return examples


def readme_examples(path):
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    marked = []
    for i, line in enumerate(lines):
        m = MARKER.fullmatch(line.strip())
        if "<!-- example" in line and not m and not TABLE_MARKER.fullmatch(line.strip()):
            raise ValueError(f"{path}:{i + 1}: a marker the test does not read: {line.strip()!r}")
        if m:
            marked.append((m.group(1), m.group(2), fenced_block(lines, i + 1, f"{path}:{i + 1}"), i + 1))
    return group(marked, path)


def man_examples(path):
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    marked = []
    for i, line in enumerate(lines):
        m = MAN_MARKER.match(line.rstrip("\n"))
        if line.startswith('.\\" example') and not m:
            raise ValueError(f"{path}:{i + 1}: a marker the test does not read: {line.strip()!r}")
        if m:
            marked.append((m.group(1), m.group(2), nf_block(lines, i + 1, f"{path}:{i + 1}"), i + 1))
    return group(marked, path)


def assignments(spans, where):
    env = {}
    for span in spans:
        m = ASSIGNMENT.match(span)
        if not m:
            raise ValueError(f"{where}: {span!r} is not NAME=VALUE")
        env[m.group(1)] = m.group(2)
    return env


def cells(line):
    if "\\|" in line:
        raise ValueError(f"an escaped | in a row: {line!r}")
    return [c.strip() for c in line.strip().strip("|").split("|")]


def one_span(cell, where):
    m = re.fullmatch(r"`([^`]*)`", cell)
    if not m:
        raise ValueError(f"{where}: the cell {cell!r} is not one code span")
    return m.group(1)


def readme_table_rows(path):
    """(where, environment, template, output) for every row of every
    marked table."""
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    rows = []
    for i, line in enumerate(lines):
        if not TABLE_MARKER.fullmatch(line.strip()):
            continue
        where = f"{path}:{i + 1}"
        # The paragraph above the marker names the environment.
        j = i - 1
        while j >= 0 and not lines[j].strip():
            j -= 1
        paragraph = []
        while j >= 0 and lines[j].strip():
            paragraph.insert(0, lines[j])
            j -= 1
        base = assignments([s for s in CODE_SPAN.findall("".join(paragraph)) if "=" in s], where)
        if not base:
            raise ValueError(f"{where}: the paragraph above the table names no NAME=VALUE")
        options = re.search(r'options "([^"]*)"', line)
        options = shlex.split(options.group(1)) if options else []
        header = cells(lines[i + 1])
        try:
            t, a, o = header.index("template"), header.index("also set"), header.index("output")
        except ValueError:
            raise ValueError(f"{where}: the table needs the columns template, also set, output")
        if not re.fullmatch(r"\|(\s*:?-+:?\s*\|)+", lines[i + 2].strip()):
            raise ValueError(f"{where}: no delimiter row under the header")
        k = i + 3
        while k < len(lines) and lines[k].startswith("|"):
            row = cells(lines[k])
            here = f"{path}:{k + 1}"
            if len(row) != len(header):
                raise ValueError(f"{here}: {len(row)} cells, the header has {len(header)}")
            also = CODE_SPAN.findall(row[a])
            if CODE_SPAN.sub("", row[a]).replace(",", "").strip():
                raise ValueError(f"{here}: 'also set' holds more than NAME=VALUE code spans")
            env = dict(base)
            env.update(assignments(also, here))
            rows.append((here, env, options, one_span(row[t], here), one_span(row[o], here)))
            k += 1
        if k == i + 3:
            raise ValueError(f"{where}: the table has no rows")
    return rows


def run(args, env, cwd):
    proc = subprocess.run(WRAPPER + [BINARY] + args, env=env, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


class Examples(unittest.TestCase):
    def check_example(self, example):
        words = shlex.split(example["command"])
        env = {}
        while words and ASSIGNMENT.match(words[0]):
            name, value = ASSIGNMENT.match(words[0]).groups()
            env[name] = value
            words.pop(0)
        self.assertTrue(words and words[0] == "envpatch",
                        f"{example['where']}: the command does not run envpatch: {example['command']!r}")
        with tempfile.TemporaryDirectory() as tmp:
            for name, text in example["templates"].items():
                with open(os.path.join(tmp, name), "wb") as f:
                    f.write(text.encode("utf-8"))
            status, out, err = run(words[1:], env, tmp)
            self.assertEqual(status, 0, f"{example['where']}: {err.decode(errors='replace')}")
            for name, text in example["outputs"]:
                if name:
                    with open(os.path.join(tmp, name), "rb") as f:
                        got = f.read()
                else:
                    got = out
                # The Linux build writes the template's line ends as they
                # stand, as the documents show them.
                expected = text.encode("utf-8")
                self.assertEqual(got, expected, f"{example['where']}: {example['command']}")

    def test_examples(self):
        for path, extract in ((README, readme_examples), (MAN_PAGE, man_examples)):
            examples = extract(path)
            self.assertTrue(examples, f"{path}: no example is marked")
            for example in examples:
                with self.subTest(where=example["where"]):
                    self.check_example(example)

    def test_readme_tag_table(self):
        rows = readme_table_rows(README)
        self.assertTrue(rows, f"{README}: no example table is marked")
        with tempfile.TemporaryDirectory() as tmp:
            template = os.path.join(tmp, "t.txt")
            for where, env, options, text, output in rows:
                with self.subTest(where=where, template=text):
                    with open(template, "wb") as f:
                        f.write(text.encode("utf-8"))
                    status, out, err = run(options + [template], env, tmp)
                    self.assertEqual(status, 0, f"{where}: {err.decode(errors='replace')}")
                    self.assertEqual(out, output.encode("utf-8"), f"{where}: {text!r} with {env}")

    def test_ci_runs_the_readme_test_command(self):
        # The README's second set-up command is what CI runs first.
        with open(README, encoding="utf-8") as f:
            commands = [line.strip() for line in f if line.startswith("scripts/setup --tests && ")]
        self.assertEqual(len(commands), 1, f"{README}: one test command expected, found {commands}")
        ci = os.path.join(os.path.dirname(os.path.abspath(README)), ".ci", "run")
        with open(ci, encoding="utf-8") as f:
            lines = [line.strip() for line in f]
        self.assertTrue(commands[0] in lines, f"{ci} does not run {commands[0]}")


if __name__ == "__main__":
    run_and_exit()
