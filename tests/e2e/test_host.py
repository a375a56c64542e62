"""The built envpatch end to end on Linux: expansion cases, then command lines.

usage: test_host.py ENVPATCH VERSION
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from summary import run_and_exit
from cases import CASES, difference

BINARY = os.path.abspath(sys.argv[1])
BANNER = (f"envpatch {sys.argv[2]} - fills a text template from the environment\n"
          "Documentation: man envpatch\n\n\n").encode()


# ENVPATCH_TEST_WRAPPER runs the binary under a tool such as valgrind.
WRAPPER = os.environ.get("ENVPATCH_TEST_WRAPPER", "").split()


def unprivileged():
    """The start of a command line that runs it as an unprivileged user
    (nobody) where the tests run as root, for whom every file is writable;
    None where that cannot be done."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"] if setpriv else None


def run(args, env=None, cwd=None, stdout=subprocess.PIPE, argv0=BINARY, binary=BINARY, prefix=()):
    if WRAPPER:  # the wrapper gives the program its own argv[0]
        command, executable = list(prefix) + WRAPPER + [binary] + args, None
    elif prefix:
        command, executable = list(prefix) + [binary] + args, None
    else:
        command, executable = [argv0] + args, binary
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
                self.assertIsNone(difference(out, case.linux))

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
                self.assertIsNone(difference(self.read("out.txt"), case.linux))


USAGE = b"usage: %s <File to Patch> [<Patched File>]\n"
# The C library's words for the errors of the rows below, after ": ".
NO_FILE = b": No such file or directory\n"
IS_DIR = b": Is a directory\n"
DENIED = b": Permission denied\n"
FULL = b": No space left on device\n"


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
        # "/?" is a name like any other on Linux; a name that starts with
        # "-" is reached as ./-x (or after --: the options' rows).
        for name, reason in (("missing.txt", NO_FILE), ("folder", IS_DIR), ("%s%s.txt", NO_FILE), ("", NO_FILE),
                             ("/?", NO_FILE), ("./--help", NO_FILE), ("./-", NO_FILE), ("./-h", NO_FILE)):
            with self.subTest(name=name):
                self.expect_failure([name], b"Couldn't open %s (read mode)" % name.encode() + reason)

    def as_unprivileged(self):
        """The command-line start that runs as nobody, and a copy of the
        program in the test's folder, where that user can reach it: the
        build folder may be in one only its owner can enter (a fresh clone
        in mktemp -d)."""
        nobody = unprivileged()
        if nobody is None:
            self.skipTest("setpriv is missing: no unprivileged user")
        os.chmod(self.dir, 0o755)
        program = self.path("envpatch")
        shutil.copy(BINARY, program)
        return nobody, program

    def test_unreadable_input_as_another_user(self):
        nobody, program = self.as_unprivileged()
        self.write("secret.txt", b"x")
        os.chmod(self.path("secret.txt"), 0o200)
        rc, out, err = run(["secret.txt"], cwd=self.dir, binary=program, prefix=nobody)
        self.assertEqual((rc, out, err), (255, b"", BANNER + b"Couldn't open secret.txt (read mode)" + DENIED))

    def test_missing_input_leaves_output_alone(self):
        self.write("out.txt", b"keep me")
        self.expect_failure(["missing.txt", "out.txt"], b"Couldn't open missing.txt (read mode)" + NO_FILE)
        self.assertEqual(self.read("out.txt"), b"keep me")

    def test_unwritable_output(self):
        self.write("t.txt", b"x")
        os.mkdir(self.path("folder"))
        for name, reason in (("folder", IS_DIR), ("no/such/dir/out.txt", NO_FILE), ("", NO_FILE),
                             ("t.txt/out.txt", b": Not a directory\n")):
            with self.subTest(name=name):
                self.expect_failure(["t.txt", name], b"Couldn't open %s (write mode)" % name.encode() + reason)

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

    def test_names_like_the_inputs_are_other_files(self):
        # The input's name with more after it, or less of it.
        for given, name in (("t.txt", "t.txt.txt"), ("t.txt", "t.tx"), ("t.txt", "t"), ("t", "t.txt"),
                            ("t.txt", "T.TXT")):
            with self.subTest(input=given, output=name):
                self.write(given, b"a {%A%} b\n")
                if os.path.exists(self.path(name)):
                    os.remove(self.path(name))
                rc, out, err = run([given, name], {"A": "1"}, cwd=self.dir)
                self.assertEqual((rc, out, err), (0, b"", BANNER + b"\n"))
                self.assertEqual((self.read(given), self.read(name)), (b"a {%A%} b\n", b"a 1 b\n"))

    def test_input_that_cannot_be_opened_for_writing_is_still_the_file_to_patch(self):
        # A read-only file, for a user who cannot write it, and the running
        # program itself (ETXTBSY even for root): the name must be known
        # for the input's before the open for writing fails.
        nobody, program = self.as_unprivileged()
        self.write("ro.txt", b"a {%A%} b\n")
        self.write("other.txt", b"must stay\n")
        for name in ("ro.txt", "other.txt"):
            os.chmod(self.path(name), 0o444)
        for args, message in ((["ro.txt", "ro.txt"], b"Couldn't open ro.txt (write mode): it is the file to patch\n"),
                              (["ro.txt", "./ro.txt"], b"Couldn't open ./ro.txt (write mode): it is the file to patch\n"),
                              (["ro.txt", "other.txt"], b"Couldn't open other.txt (write mode)" + DENIED)):
            with self.subTest(args=args):
                rc, out, err = run(args, {"A": "1"}, cwd=self.dir, binary=program, prefix=nobody)
                self.assertEqual((rc, out, err), (255, b"", BANNER + message))
                self.assertEqual((self.read("ro.txt"), self.read("other.txt")), (b"a {%A%} b\n", b"must stay\n"))
        with open(BINARY, "rb") as f:
            binary = f.read()
        for args in (["envpatch", "envpatch"], [program, "./envpatch"]):
            with self.subTest(args=args):
                rc, out, err = run(args, cwd=self.dir, binary=program)
                self.assertEqual((rc, out, err), (255, b"", BANNER + b"Couldn't open %s (write mode): it is the file "
                                                  b"to patch\n" % args[1].encode()))
                self.assertEqual(self.read("envpatch"), binary)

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
        self.expect_failure(["t.txt", "/dev/full"], b"Couldn't write /dev/full" + FULL)
        with open("/dev/full", "wb") as full:
            self.expect_failure(["t.txt"], b"Couldn't write standard output" + FULL, stdout=full)
            self.expect_failure(["t.txt", "-"], b"Couldn't write standard output" + FULL, stdout=full)

    def test_read_error(self):
        # Reading a process's own memory at offset 0 fails with EIO.
        self.expect_failure(["/proc/self/mem"], b"Couldn't read /proc/self/mem: Input/output error\n")

    def run_with_input(self, args, stdin, env=None, stdout=subprocess.PIPE):
        proc = subprocess.run(WRAPPER + [BINARY] + args, env=env or {}, cwd=self.dir, stdin=stdin,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=60)
        return proc.returncode, proc.stdout, proc.stderr

    # (Templates without line ends: these rows are about the names.)
    def test_dash_is_a_standard_stream(self):
        self.write("t.txt", b"a {%A%} b")
        with open(self.path("t.txt"), "rb") as t:
            self.assertEqual(self.run_with_input(["-", "out.txt"], t, {"A": "1"}), (0, b"", BANNER + b"\n"))
        self.assertEqual(self.read("out.txt"), b"a 1 b")
        rc, out, err = run(["t.txt", "-"], {"A": "1"}, cwd=self.dir)
        self.assertEqual((rc, out, err), (0, b"a 1 b", BANNER + b"\n"))
        self.assertFalse(os.path.exists(self.path("-")))
        # Through a pipe, both ways at once.
        proc = subprocess.run(WRAPPER + [BINARY, "-", "-"], input=b"{%A%}" * 100000, env={"A": "xy"},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"xy" * 100000, BANNER + b"\n"))

    def test_dot_slash_dash_is_a_file(self):
        self.write("-", b"in {%A%}")
        rc, out, err = self.run_with_input(["./-", "./--help"], subprocess.DEVNULL, {"A": "1"})
        self.assertEqual((rc, out, err), (0, b"", BANNER + b"\n"))
        self.assertEqual(self.read("--help"), b"in 1")
        self.write("--version", b"v {%A%}")
        rc, out, err = self.run_with_input(["./--version", "./-"], subprocess.DEVNULL, {"A": "2"})
        self.assertEqual((rc, out, err, self.read("-")), (0, b"", BANNER + b"\n", b"v 2"))

    def test_standard_input_is_refused_as_a_file_is(self):
        self.write("f.txt", b"a {%A%} b\n")
        same = b"Couldn't open %s (write mode): it is the file to patch\n"
        # Standard output appending to the file that standard input reads.
        with open(self.path("f.txt"), "rb") as f, open(self.path("f.txt"), "ab") as g:
            self.assertEqual(self.run_with_input(["-", "-"], f, stdout=g),
                             (255, None, BANNER + same % b"standard output"))
        with open(self.path("f.txt"), "rb") as f:
            self.assertEqual(self.run_with_input(["-", "f.txt"], f), (255, b"", BANNER + same % b"f.txt"))
        self.assertEqual(self.read("f.txt"), b"a {%A%} b\n")
        for stdin, message in ((self.dir, b"Couldn't open standard input (read mode)" + IS_DIR),
                               (None, b"Couldn't open standard input (read mode): Bad file descriptor\n"),
                               (b"\xff\xfe{\x00", b"Couldn't read standard input: it is UTF-16 text; "
                                                  b"save it as UTF-8\n")):
            with self.subTest(stdin=stdin):
                if isinstance(stdin, bytes):
                    proc = subprocess.run(WRAPPER + [BINARY, "-", "out.txt"], input=stdin, env={}, cwd=self.dir,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                else:
                    fd = os.open(stdin, os.O_RDONLY) if stdin else None
                    proc = subprocess.run(WRAPPER + [BINARY, "-", "out.txt"], env={}, cwd=self.dir,
                                          stdin=fd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                                          preexec_fn=None if fd is not None else lambda: os.close(0))
                    if fd is not None:
                        os.close(fd)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (255, b"", BANNER + message))
                self.assertFalse(os.path.exists(self.path("out.txt")))

    def test_empty_input_gives_empty_output(self):
        self.write("empty.txt", b"")
        self.write("out.txt", b"previous")
        rc, out, err = run(["empty.txt", "out.txt"], cwd=self.dir)
        self.assertEqual((rc, out, err, self.read("out.txt")), (0, b"", BANNER + b"\n", b""))

    def test_new_output_file_is_created(self):
        self.write("t.txt", b"{%A%}\n")
        rc, _, _ = run(["t.txt", "new.txt"], {"A": "1"}, cwd=self.dir)
        self.assertEqual((rc, self.read("new.txt")), (0, b"1\n"))


OLD = b"precious old configuration\n" * 20
# The new file that stands beside a named output while a run writes it.
LEFTOVER = re.compile(r"^\..*\.envpatch-[0-9a-z]{6}$")


def mount_namespace():
    """The start of a command line that runs it in a mount namespace of its
    own, where a test may mount a small tmpfs or bind a file; None where
    this machine does not let the test make one."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return None
    probe = [unshare, "--mount", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs -o size=4k tmpfs /mnt 2>/dev/null || mount -t tmpfs -o size=4k tmpfs /tmp"]
    if subprocess.run(probe, stderr=subprocess.DEVNULL, timeout=60).returncode != 0:
        return None
    return [unshare, "--mount", "--propagation", "private"]


class Replacement(Workdir):
    """A named output that is a regular file (or missing) is written into a
    new file beside it and put in its place only once the whole text is
    there: a failure at any point leaves the old file byte for byte."""

    def leftovers(self, folder=None):
        return [n for n in os.listdir(folder or self.dir) if LEFTOVER.match(n)]

    def namespace(self):
        ns = mount_namespace()
        if ns is None:
            if os.environ.get("ENVPATCH_REQUIRE_MOUNTS"):
                self.fail("no mount namespace (unshare --mount) on a machine that must have one")
            self.skipTest("no mount namespace (unshare --mount as root): no small disk, no bind mount")
        return ns

    def run_in_namespace(self, script, *args, env=None):
        program = " ".join(WRAPPER + ['"$0"'])
        proc = subprocess.run(self.namespace() + ["sh", "-ec", script.replace("ENVPATCH", program), BINARY] +
                              list(args), env=env or {}, cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr

    def test_a_full_disk_midway_keeps_the_old_output(self):
        self.write("t.txt", b"line {%A%} of a long template\n" * 80000)
        os.mkdir(self.path("small"))
        rc, out, err = self.run_in_namespace(
            "mount -t tmpfs -o size=64k tmpfs small; printf 'precious' > small/app.conf; "
            "set +e; ENVPATCH t.txt small/app.conf; echo $?; ls -a small; cat small/app.conf",
            env={"A": "1"})
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, b"255\n.\n..\napp.conf\nprecious")
        self.assertEqual(err, BANNER + b"Couldn't write small/app.conf" + FULL)

    def test_a_bind_mounted_output_is_written_in_place(self):
        # As a container's configuration file bound from the host: it cannot
        # be renamed over, and gets the whole new text once it is complete.
        self.write("t.txt", b"host = {%A%}\n")
        self.write("host.conf", OLD)
        self.write("app.conf", b"")
        rc, out, err = self.run_in_namespace(
            "mount --bind host.conf app.conf; ENVPATCH t.txt app.conf; mountpoint -q app.conf; "
            "cat app.conf", env={"A": "db"})
        self.assertEqual((rc, out, err), (0, b"host = db\n", BANNER + b"\n"))
        self.assertEqual(self.read("host.conf"), b"host = db\n")
        self.assertEqual(self.leftovers(), [])

    def start_through_fifo(self, env=None):
        os.mkfifo(self.path("t.fifo"))
        self.write("app.conf", OLD)
        proc = subprocess.Popen(WRAPPER + [BINARY, "t.fifo", "app.conf"], env=env or {"A": "1"}, cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fifo = open(self.path("t.fifo"), "wb")
        fifo.write(b"half of the new text {%A%}\n" * 20000)
        fifo.flush()
        return proc, fifo

    def test_a_signal_midway_keeps_the_old_output(self):
        for sig, leftovers in ((signal.SIGTERM, 0), (signal.SIGINT, 0), (signal.SIGHUP, 0),
                               (signal.SIGKILL, 1)):
            with self.subTest(signal=sig.name):
                proc, fifo = self.start_through_fifo()
                # The new file is there once the first block is written.
                for _ in range(600):
                    if self.leftovers() and os.path.getsize(self.path(self.leftovers()[0])) > 0:
                        break
                    time.sleep(0.05)
                proc.send_signal(sig)
                proc.wait(timeout=60)
                fifo.close()
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(self.read("app.conf"), OLD)
                left = self.leftovers()
                self.assertEqual(len(left), leftovers, left)
                for name in left + ["t.fifo"]:
                    os.remove(self.path(name))

    def test_mode_and_owner(self):
        self.write("t.txt", b"secret = {%A%}\n")
        self.write("old.conf", OLD)
        os.chmod(self.path("old.conf"), 0o640)
        owner = (65534, 65534) if os.geteuid() == 0 else None
        if owner:
            os.chown(self.path("old.conf"), *owner)
        proc = subprocess.run(WRAPPER + [BINARY, "t.txt", "old.conf"], env={"A": "s"}, cwd=self.dir,
                              stderr=subprocess.PIPE, timeout=60)
        st = os.stat(self.path("old.conf"))
        self.assertEqual((proc.returncode, stat.S_IMODE(st.st_mode)), (0, 0o640))
        if owner:
            self.assertEqual((st.st_uid, st.st_gid), owner)
        # A new file: what a plain create gives under the caller's umask.
        for mask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664)):
            with self.subTest(umask=oct(mask)):
                proc = subprocess.run(WRAPPER + [BINARY, "t.txt", "new.conf"], env={"A": "s"}, cwd=self.dir,
                                      stderr=subprocess.PIPE, timeout=60, preexec_fn=lambda m=mask: os.umask(m))
                self.assertEqual((proc.returncode, stat.S_IMODE(os.stat(self.path("new.conf")).st_mode)), (0, mode))
                os.remove(self.path("new.conf"))
        self.assertEqual(self.read("old.conf"), b"secret = s\n")

    def test_a_symbolic_link_stays_a_link(self):
        self.write("t.txt", b"{%A%}\n")
        os.mkdir(self.path("etc"))
        self.write("etc/real.conf", OLD)
        os.symlink("etc/real.conf", self.path("link.conf"))
        os.symlink("link.conf", self.path("link2.conf"))
        os.symlink("etc/missing.conf", self.path("dangling.conf"))
        for name, target in (("link.conf", "etc/real.conf"), ("link2.conf", "etc/real.conf"),
                             ("dangling.conf", "etc/missing.conf")):
            with self.subTest(name=name):
                rc, out, err = run(["t.txt", name], {"A": name}, cwd=self.dir)
                self.assertEqual((rc, err), (0, BANNER + b"\n"))
                self.assertTrue(os.path.islink(self.path(name)))
                self.assertEqual(self.read(target), name.encode() + b"\n")
                self.assertEqual(self.leftovers() + self.leftovers(self.path("etc")), [])

    def test_written_in_place(self):
        # A FIFO, a device, a file with a second name (whose other name sees
        # the new text), and a folder that takes no new file.
        self.write("t.txt", b"{%A%}\n")
        os.mkfifo(self.path("out.fifo"))
        got = []

        def read_fifo():
            with open(self.path("out.fifo"), "rb") as f:
                got.append(f.read())
        reader = threading.Thread(target=read_fifo)
        reader.start()
        rc, _, err = run(["t.txt", "out.fifo"], {"A": "fifo"}, cwd=self.dir)
        reader.join(timeout=60)
        self.assertEqual((rc, err, got), (0, BANNER + b"\n", [b"fifo\n"]))
        self.write("one.conf", OLD)
        os.link(self.path("one.conf"), self.path("two.conf"))
        rc, _, err = run(["t.txt", "one.conf"], {"A": "linked"}, cwd=self.dir)
        self.assertEqual((rc, self.read("two.conf"), os.stat(self.path("two.conf")).st_nlink), (0, b"linked\n", 2))
        self.assertEqual(self.leftovers(), [])

    def test_a_folder_that_takes_no_new_file(self):
        nobody, program = self.as_nobody()
        os.mkdir(self.path("locked"))
        self.write("locked/app.conf", OLD)
        os.chmod(self.path("locked/app.conf"), 0o666)
        os.chmod(self.path("locked"), 0o555)
        self.write("t.txt", b"{%A%}\n")
        os.chmod(self.path("t.txt"), 0o644)
        rc, _, err = run(["t.txt", "locked/app.conf"], {"A": "in place"}, cwd=self.dir, binary=program, prefix=nobody)
        self.assertEqual((rc, err, self.read("locked/app.conf")), (0, BANNER + b"\n", b"in place\n"))
        # A file there that the user may not write is refused, as before.
        os.chmod(self.path("locked/app.conf"), 0o444)
        rc, _, err = run(["t.txt", "locked/app.conf"], {"A": "x"}, cwd=self.dir, binary=program, prefix=nobody)
        self.assertEqual((rc, err), (255, BANNER + b"Couldn't open locked/app.conf (write mode)" + DENIED))

    def test_a_read_only_file_in_a_writable_folder_is_refused(self):
        nobody, program = self.as_nobody()
        os.chmod(self.dir, 0o777)
        self.write("t.txt", b"{%A%}\n")
        self.write("ro.conf", OLD)
        os.chmod(self.path("ro.conf"), 0o444)
        rc, _, err = run(["t.txt", "ro.conf"], {"A": "x"}, cwd=self.dir, binary=program, prefix=nobody)
        self.assertEqual((rc, err, self.read("ro.conf"), self.leftovers()),
                         (255, BANNER + b"Couldn't open ro.conf (write mode)" + DENIED, OLD, []))

    def as_nobody(self):
        return CommandLine.as_unprivileged(self)

    def test_closed_standard_output(self):
        self.write("t.txt", b"{%A%}\n")
        proc = subprocess.run(WRAPPER + [BINARY, "t.txt"], env={"A": "1"}, cwd=self.dir, stderr=subprocess.PIPE,
                              timeout=60, preexec_fn=lambda: os.close(1))
        self.assertEqual((proc.returncode, proc.stderr),
                         (255, BANNER + b"Couldn't open standard output (write mode): Bad file descriptor\n"))


HELP = (b"Usage: %s [OPTION]... <File to Patch> [<Patched File>]\n"
        b"Copy <File to Patch> to <Patched File>, or to standard output, with every\n")
VERSION_LINES = [b"envpatch " + sys.argv[2].encode(), b"Copyright 2026 the envpatch developers.",
                 b"License MIT (Expat): free to use, copy, change and pass on, with the"]


class LongOptions(Workdir):
    """--help and --version anywhere on the command line: the answer on
    standard output, nothing on standard error, status 0, no file opened."""

    def test_help_and_version(self):
        self.write("t.txt", b"x")
        for args, answer in ((["--help"], "help"), (["--version"], "version"), (["t.txt", "--help"], "help"),
                             (["--version", "t.txt", "out.txt"], "version"), (["a", "b", "c", "--help"], "help"),
                             (["--version", "--help"], "version"), (["-", "--help"], "help"),
                             (["--help", "missing.txt"], "help")):
            with self.subTest(args=args):
                rc, out, err = run(args, cwd=self.dir, stdout=subprocess.PIPE)
                self.assertEqual((rc, err), (0, b""))
                if answer == "help":
                    self.assertTrue(out.startswith(HELP % BINARY.encode()), out)
                    self.assertIn(b"\n      --help        display this help and exit\n", out)
                    for option in (b"-u, --fail-unset", b"-l, --list", b"-0, --null", b"--only=NAMES", b"-q, --quiet"):
                        self.assertIn(b"  " + option + b"  ", out)
                    self.assertTrue(out.endswith(b"\nFull documentation: man envpatch\n"), out)
                else:
                    self.assertEqual(out.split(b"\n")[:3], VERSION_LINES)
                    self.assertTrue(out.endswith(b"\nThere is NO WARRANTY, to the extent permitted by law.\n"))
                self.assertEqual(sorted(os.listdir(self.dir)), ["t.txt"])

    def test_failed_answer(self):
        with open("/dev/full", "wb") as full:
            for option in ("--help", "--version"):
                with self.subTest(option=option):
                    rc, out, err = run([option], stdout=full)
                    self.assertEqual((rc, err), (255, b"Couldn't write standard output" + FULL))


class Options(Workdir):
    """The options of a pipeline's run: -u, -l, -0, --only, -q, and --."""

    TEMPLATE = b"host = {%DB_HOST%}\nport = {%PORT%}\n{% if debug %}x{% endif %} {%PORT%} {%EMPTY%}\n"

    def envpatch(self, args, env=None):
        return run(args, {"PORT": "5432", "EMPTY": ""} if env is None else env, cwd=self.dir)

    def test_fail_unset(self):
        self.write("t.txt", self.TEMPLATE)
        not_set = b"Not set: DB_HOST\nNot set:  if debug \nNot set:  endif \nNot set: EMPTY\n"
        for args in (["-u", "t.txt"], ["t.txt", "--fail-unset"], ["-u", "t.txt", "-"]):
            with self.subTest(args=args):
                rc, out, err = self.envpatch(args)
                self.assertEqual((rc, err), (255, BANNER + not_set))
                self.assertEqual(out, self.TEMPLATE.replace(b"{%DB_HOST%}", b"[%DB_HOST%]").replace(
                    b"{%PORT%}", b"5432").replace(b"{% if debug %}", b"[% if debug %]").replace(
                    b"{% endif %}", b"[% endif %]").replace(b"{%EMPTY%}", b"[%EMPTY%]"))
        # A named output is left as it was, and no new file beside it.
        self.write("app.conf", OLD)
        rc, out, err = self.envpatch(["-u", "t.txt", "app.conf"])
        self.assertEqual((rc, out, err, self.read("app.conf")), (255, b"", BANNER + not_set, OLD))
        self.assertEqual(sorted(os.listdir(self.dir)), ["app.conf", "t.txt"])
        # Every name set: the run as without the option. (No name with a
        # blank: valgrind's memcheck run drops those from the environment.)
        self.write("t.txt", b"host = {%DB_HOST%}\nport = {%PORT%} {%EMPTY%}\n")
        rc, out, err = self.envpatch(["-u", "t.txt", "app.conf"], {"DB_HOST": "db", "PORT": "1", "EMPTY": "-"})
        self.assertEqual((rc, err, self.read("app.conf")), (0, BANNER + b"\n", b"host = db\nport = 1 -\n"))

    def test_list(self):
        self.write("t.txt", self.TEMPLATE + b"{%A%B%}{%B%}{%NA\nME%}{%%}")
        names = [b"DB_HOST", b"PORT", b" if debug ", b" endif ", b"EMPTY", b"AB", b"NA\nME", b""]
        for args, ends in ((["-l", "t.txt"], b"\n"), (["--list", "-0", "t.txt"], b"\0"),
                           (["t.txt", "--null", "--list"], b"\0"), (["-l0q", "t.txt"], b"\0")):
            with self.subTest(args=args):
                rc, out, err = self.envpatch(args)
                self.assertEqual((rc, out), (0, b"".join(n + ends for n in names)))
                self.assertEqual(err, b"" if "-l0q" in args else BANNER + b"\n")
        # Open no output: a second name is a usage error.
        rc, out, err = self.envpatch(["-l", "t.txt", "out.txt"])
        self.assertEqual((rc, out, err), (255, b"", BANNER + USAGE % BINARY.encode()))
        self.assertFalse(os.path.exists(self.path("out.txt")))
        # With -u: the list, then the names not set, and status 255.
        rc, out, err = self.envpatch(["-lu", "t.txt"], {"PORT": "1"})
        self.assertEqual((rc, out.split(b"\n")[0]), (255, b"DB_HOST"))
        self.assertTrue(err.startswith(BANNER + b"Not set: DB_HOST\n"), err)

    def test_only(self):
        self.write("t.txt", self.TEMPLATE)
        for args in (["--only", "PORT,DB_HOST", "t.txt"], ["--only=PORT", "--only=DB_HOST", "t.txt"],
                     ["t.txt", "--only=DB_HOST,PORT"]):
            with self.subTest(args=args):
                rc, out, err = self.envpatch(args, {"PORT": "1", "DB_HOST": "db"})
                self.assertEqual((rc, err), (0, BANNER + b"\n"))
                self.assertEqual(out, b"host = db\nport = 1\n{% if debug %}x{% endif %} 1 {%EMPTY%}\n")
        # With -u: only the names listed can be not set.
        rc, out, err = self.envpatch(["-u", "--only=EMPTY,PORT", "-q", "t.txt"], {"PORT": "1"})
        self.assertEqual((rc, err), (255, b"Not set: EMPTY\n"))

    def test_quiet(self):
        self.write("t.txt", b"{%PORT%}\n")
        rc, out, err = self.envpatch(["-q", "t.txt"])
        self.assertEqual((rc, out, err), (0, b"5432\n", b""))
        rc, out, err = self.envpatch(["--quiet", "missing.txt"])
        self.assertEqual((rc, out, err), (255, b"", b"Couldn't open missing.txt (read mode)" + NO_FILE))

    def test_unknown_options_and_the_end_of_options(self):
        self.write("t.txt", b"{%PORT%}\n")
        for args, message in ((["--frobnicate", "t.txt"], b"Unknown option: --frobnicate\n"),
                              (["-x", "t.txt"], b"Unknown option: -x\n"),
                              (["-ux", "t.txt"], b"Unknown option: -ux\n"),
                              (["t.txt", "--only"], b"Option --only needs a list of names\n"),
                              (["--fail-unset=yes", "t.txt"], b"Unknown option: --fail-unset=yes\n"),
                              (["-h", "t.txt"], b"Unknown option: -h\n"),
                              (["--HELP"], b"Unknown option: --HELP\n"),
                              (["--vers"], b"Unknown option: --vers\n")):
            with self.subTest(args=args):
                rc, out, err = self.envpatch(args)
                self.assertEqual((rc, out, err), (255, b"", BANNER + message + USAGE % BINARY.encode()))
        self.write("-x", b"dash {%PORT%}\n")
        for args in (["--", "-x"], ["./-x"], ["-q", "--", "-x", "-"]):
            with self.subTest(args=args):
                rc, out, _ = self.envpatch(args)
                self.assertEqual((rc, out), (0, b"dash 5432\n"))
        # After --, --help is a name too.
        rc, out, err = self.envpatch(["--", "--help"])
        self.assertEqual((rc, err), (255, BANNER + b"Couldn't open --help (read mode)" + NO_FILE))
        rc, out, _ = self.envpatch(["--", "t.txt", "-u"])
        self.assertEqual((rc, self.read("-u")), (0, b"5432\n"))


if __name__ == "__main__":
    run_and_exit()
