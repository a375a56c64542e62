"""A statically linked envpatch end to end in a root that holds nothing else.

usage: test_static.py ENVPATCH VERSION [EMULATOR...]

The binary is first checked to be static (no program interpreter, no
dynamic section), then copied into an empty folder with the template, and
run there on the shared expansion table and a few command lines: to
standard output and to a file, with nothing in the environment but the
case's variables. The folder is the process's root (chroot as root,
otherwise a user namespace by `unshare --map-root-user --root`), so that
no C library, loader or locale file can be reached.

With EMULATOR (qemu-user for another CPU) the binary runs under it, which
cannot itself start in such a root: it runs from the folder, with no -L, so
that the target's libraries are not found (a dynamic binary stops at its
missing loader), and the folder is the working directory.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from summary import run_and_exit
from cases import CASES

BINARY = os.path.abspath(sys.argv[1])
BANNER = (f"envpatch {sys.argv[2]} - fills a text template from the environment\n"
          "Documentation: man envpatch\n\n\n").encode()
EMULATOR = sys.argv[3:]
# The program's name as run, which the usage line repeats.
ARGV0 = b"envpatch" if EMULATOR else b"/envpatch"

PT_DYNAMIC, PT_INTERP = 2, 3


def program_header_types(path):
    """The p_type of every program header of a 64-bit ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        raise ValueError(f"{path}: not a 64-bit ELF file")
    order = "<" if data[5] == 1 else ">"
    phoff, = struct.unpack_from(order + "Q", data, 0x20)
    phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    return [struct.unpack_from(order + "I", data, phoff + i * phentsize)[0] for i in range(phnum)]


class Root(unittest.TestCase):
    """An empty folder with the binary as /envpatch; run() runs it there."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        shutil.copy(BINARY, os.path.join(self.root, "envpatch"))

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.root, name), "rb") as f:
            return f.read()

    def run_in_root(self, args, env, stdin=None):
        """Runs envpatch ARGS with exactly ENV, the root its working directory,
        with STDIN (bytes) on standard input."""
        if EMULATOR:
            command = EMULATOR + ["envpatch"] + args
            proc = subprocess.run(command, env=env, cwd=self.root, stdout=subprocess.PIPE, input=stdin,
                                  stderr=subprocess.PIPE, timeout=120)
        elif os.geteuid() == 0:
            root = self.root

            def enter_root():
                os.chroot(root)
                os.chdir("/")

            proc = subprocess.run(["/envpatch"] + args, env=env, preexec_fn=enter_root, input=stdin,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        else:
            # unshare runs /envpatch found inside the new root.
            unshare = shutil.which("unshare")
            proc = subprocess.run([unshare, "--map-root-user", f"--root={self.root}", "/envpatch"] + args,
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, input=stdin,
                                  timeout=120)
        return proc.returncode, proc.stdout, proc.stderr


class Static(unittest.TestCase):
    def test_no_interpreter_and_no_dynamic_section(self):
        types = program_header_types(BINARY)
        self.assertNotIn(PT_INTERP, types)
        self.assertNotIn(PT_DYNAMIC, types)

    def test_emulator_looks_for_no_libraries(self):
        self.assertNotIn("-L", EMULATOR)


class Expansion(Root):
    def test_table_to_standard_output_and_to_a_file(self):
        for case in CASES:
            with self.subTest(case.name):
                self.write("t.txt", case.template)
                rc, out, err = self.run_in_root(["t.txt"], case.env)
                if case.refused:
                    message = BANNER + case.refused.replace(b"{t}", b"t.txt")
                    self.assertEqual((rc, out, err), (255, b"", message))
                    rc, out, err = self.run_in_root(["t.txt", "new.txt"], case.env)
                    self.assertEqual((rc, out, err), (255, b"", message))
                    self.assertFalse(os.path.exists(os.path.join(self.root, "new.txt")))
                    continue
                self.assertEqual((rc, err), (0, BANNER + b"\n"))
                self.assertEqual(out, case.linux)
                rc, out, err = self.run_in_root(["t.txt", "out.txt"], case.env)
                self.assertEqual((rc, out, err), (0, b"", BANNER + b"\n"))
                self.assertEqual(self.read("out.txt"), case.linux)
        # Nothing was made in the root but the output.
        self.assertEqual(sorted(os.listdir(self.root)), ["envpatch", "out.txt", "t.txt"])


class CommandLine(Root):
    def test_messages_and_statuses(self):
        self.write("t.txt", b"x")
        os.mkdir(os.path.join(self.root, "dir"))
        # The reasons are the static C library's own words.
        rows = [
            ([], b"usage: %s <File to Patch> [<Patched File>]\n" % ARGV0),
            (["missing.txt"], b"Couldn't open missing.txt (read mode): No such file or directory\n"),
            (["t.txt", "no/such/dir/out.txt"],
             b"Couldn't open no/such/dir/out.txt (write mode): No such file or directory\n"),
            (["t.txt", "t.txt"], b"Couldn't open t.txt (write mode): it is the file to patch\n"),
            (["dir"], b"Couldn't open dir (read mode): Is a directory\n"),
            (["t.txt", "dir"], b"Couldn't open dir (write mode): Is a directory\n"),
            (["./-"], b"Couldn't open ./- (read mode): No such file or directory\n"),
            (["./--help"], b"Couldn't open ./--help (read mode): No such file or directory\n"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                rc, out, err = self.run_in_root(args, {})
                self.assertEqual((rc, out, err), (255, b"", BANNER + message))
        self.assertEqual(self.read("t.txt"), b"x")

    def test_long_options_and_dash(self):
        self.write("t.txt", b"a {%A%} b")
        rc, out, err = self.run_in_root(["--help"], {})
        self.assertEqual((rc, err), (0, b""))
        self.assertTrue(out.startswith(b"Usage: %s [OPTION]... <File to Patch> [<Patched File>]\n" % ARGV0), out)
        rc, out, err = self.run_in_root(["t.txt", "--version"], {})
        self.assertEqual((rc, out.split(b"\n")[0], err), (0, b"envpatch " + BANNER.split(b" ")[1], b""))
        rc, out, err = self.run_in_root(["-", "-"], {"A": "1"}, stdin=b"from {%A%} stdin")
        self.assertEqual((rc, out, err), (0, b"from 1 stdin", BANNER + b"\n"))
        rc, out, err = self.run_in_root(["-", "out.txt"], {"A": "2"}, stdin=b"{%A%}")
        self.assertEqual((rc, out, err, self.read("out.txt")), (0, b"", BANNER + b"\n", b"2"))
        rc, out, err = self.run_in_root(["t.txt", "-"], {"A": "3"})
        self.assertEqual((rc, out, err), (0, b"a 3 b", BANNER + b"\n"))
        self.assertEqual(sorted(os.listdir(self.root)), ["envpatch", "out.txt", "t.txt"])


def can_make_a_root():
    """As root, chroot; otherwise a user namespace, where the kernel allows one."""
    if EMULATOR or os.geteuid() == 0:
        return True
    unshare = shutil.which("unshare")
    return unshare is not None and subprocess.run(
        [unshare, "--map-root-user", "true"], stderr=subprocess.DEVNULL).returncode == 0


if __name__ == "__main__":
    if not can_make_a_root():
        print("not root, and no user namespace to be had (unshare --map-root-user): skipped")
        sys.exit(77)
    run_and_exit()
