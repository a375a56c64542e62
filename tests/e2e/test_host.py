"""The built envpatch end to end on Linux: expansion cases, then command lines.

usage: test_host.py ENVPATCH VERSION
"""

import os
import subprocess
import sys
import tempfile
import unittest

from cases import CASES, crlf

BINARY = os.path.abspath(sys.argv[1])
BANNER = (f"envpatch {sys.argv[2]} - fills a text template from the environment\n"
          "Documentation: man envpatch\n\n\n").encode()


# ENVPATCH_TEST_WRAPPER runs the binary under a tool such as valgrind.
WRAPPER = os.environ.get("ENVPATCH_TEST_WRAPPER", "").split()


def run(args, env=None, cwd=None, stdout=subprocess.PIPE, argv0=BINARY):
    if WRAPPER:  # the wrapper gives the program its own argv[0]
        command, executable = WRAPPER + [BINARY] + args, None
    else:
        command, executable = [argv0] + args, BINARY
    proc = subprocess.run(command, executable=executable, env=env or {}, cwd=cwd,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


class Workdir(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


class Expansion(Workdir):
    def test_to_standard_output(self):
        for case in CASES:
            with self.subTest(case.name):
                t = self.write("t.txt", case.template)
                rc, out, err = run([t], case.env)
                if case.refused:
                    message = case.refused.replace(b"{t}", t.encode())
                    self.assertEqual((rc, out, err), (255, b"", BANNER + message))
                    continue
                self.assertEqual((rc, err), (0, BANNER + b"\n"))
                self.assertEqual(out, crlf(case.expected))

    def test_to_a_file(self):
        for case in CASES:
            with self.subTest(case.name):
                t = self.write("t.txt", case.template)
                self.write("out.txt", b"old content that must go\n" * 100)
                rc, out, err = run([t, self.path("out.txt")], case.env)
                if case.refused:
                    message = case.refused.replace(b"{t}", t.encode())
                    self.assertEqual((rc, out, err), (255, b"", BANNER + message))
                    self.assertEqual(self.read("out.txt"), b"old content that must go\n" * 100)
                    rc, _, _ = run([t, self.path("new.txt")], case.env)
                    self.assertEqual((rc, os.path.exists(self.path("new.txt"))), (255, False))
                    continue
                self.assertEqual((rc, out, err), (0, b"", BANNER + b"\n"))
                self.assertEqual(self.read("out.txt"), crlf(case.expected))


USAGE = b"usage: %s <File to Patch> [<Patched File>]\n"


class CommandLine(Workdir):
    def expect_failure(self, args, message, env=None, stdout=subprocess.PIPE):
        rc, out, err = run(args, env, cwd=self.dir, stdout=stdout)
        self.assertEqual(rc, 255)
        self.assertEqual(err, BANNER + message)
        self.assertFalse(out)

    def test_usage(self):
        self.write("a", b"x")
        self.write("b", b"y")
        for args in ([], ["a", "b", "c"], ["a", "b", "c", "d"]):
            with self.subTest(args=args):
                self.expect_failure(args, USAGE % BINARY.encode())
                self.assertEqual(sorted(os.listdir(self.dir)), ["a", "b"])
        if not WRAPPER:
            rc, _, err = run([], argv0="/opt/some where/envpatch")
            self.assertEqual((rc, err), (255, BANNER + USAGE % b"/opt/some where/envpatch"))

    def test_unreadable_input(self):
        os.mkdir(self.path("folder"))
        # "/?" and "--help" are names like any other on Linux.
        for name in ("missing.txt", "folder", "%s%s.txt", "", "/?", "--help"):
            with self.subTest(name=name):
                self.expect_failure([name], b"Couldn't open %s (read mode)\n" % name.encode())

    def test_missing_input_leaves_output_alone(self):
        self.write("out.txt", b"keep me")
        self.expect_failure(["missing.txt", "out.txt"], b"Couldn't open missing.txt (read mode)\n")
        self.assertEqual(self.read("out.txt"), b"keep me")

    def test_unwritable_output(self):
        self.write("t.txt", b"x")
        os.mkdir(self.path("folder"))
        for name in ("folder", "no/such/dir/out.txt", ""):
            with self.subTest(name=name):
                self.expect_failure(["t.txt", name], b"Couldn't open %s (write mode)\n" % name.encode())

    def test_same_file_is_refused(self):
        self.write("t.txt", b"a {%A%} b\n")
        os.link(self.path("t.txt"), self.path("hard.txt"))
        os.symlink("t.txt", self.path("soft.txt"))
        os.mkdir(self.path("sub"))
        for name in ("t.txt", "./t.txt", "sub/../t.txt", self.path("t.txt"), "hard.txt", "soft.txt"):
            with self.subTest(name=name):
                self.expect_failure(["t.txt", name],
                                    b"Couldn't open %s (write mode): it is the file to patch\n" % name.encode(),
                                    {"A": "1"})
                self.assertEqual(self.read("t.txt"), b"a {%A%} b\n")

    def test_standard_output_appending_to_the_input_is_refused(self):
        self.write("t.txt", b"a\n")
        with open(self.path("t.txt"), "ab") as same:
            self.expect_failure(["t.txt"], b"Couldn't open standard output (write mode): it is the file to patch\n",
                                stdout=same)
        self.assertEqual(self.read("t.txt"), b"a\n")

    def test_devices_are_not_the_same_file(self):
        self.write("t.txt", b"x\n")
        rc, out, err = run(["t.txt", "/dev/null"], cwd=self.dir)
        self.assertEqual((rc, out, err), (0, b"", BANNER + b"\n"))
        rc, out, err = run(["/dev/null", "out.txt"], cwd=self.dir)
        self.assertEqual((rc, err, self.read("out.txt")), (0, BANNER + b"\n", b""))

    def test_full_disk(self):
        self.write("t.txt", b"x\n")
        self.expect_failure(["t.txt", "/dev/full"], b"Couldn't write /dev/full\n")
        with open("/dev/full", "wb") as full:
            self.expect_failure(["t.txt"], b"Couldn't write standard output\n", stdout=full)

    def test_read_error(self):
        # Reading a process's own memory at offset 0 fails with EIO.
        self.expect_failure(["/proc/self/mem"], b"Couldn't read /proc/self/mem\n")

    def test_empty_input_gives_empty_output(self):
        self.write("empty.txt", b"")
        self.write("out.txt", b"previous")
        rc, out, err = run(["empty.txt", "out.txt"], cwd=self.dir)
        self.assertEqual((rc, out, err, self.read("out.txt")), (0, b"", BANNER + b"\n", b""))

    def test_new_output_file_is_created(self):
        self.write("t.txt", b"{%A%}\n")
        rc, _, _ = run(["t.txt", "new.txt"], {"A": "1"}, cwd=self.dir)
        self.assertEqual((rc, self.read("new.txt")), (0, b"1\r\n"))


if __name__ == "__main__":
    sys.argv[1:] = []
    result = unittest.main(exit=False, verbosity=1).result
    failed = len({getattr(t, "test_case", t).id() for t, _ in result.failures + result.errors})
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
