"""The release target: every artefact there, each carrying the build's version.

usage: test_release.py BUILD_DIR VERSION WITH_DOS(0/1) WITH_AARCH64(0/1)
Builds `release`, then checks the names of the packages, the static
binaries and the archives, the packages' fields and contents (the
installed binary's CPU and banner, the man page, the machine-readable
copyright file), that each static binary is static, at most 64 KB, and runs (aarch64's
under qemu-aarch64 with no -L), README.TXT and LICENSE.TXT (the
licence in CR LF) in ENVPATCH.ZIP and ENVPATCH-WIN64.ZIP, the source
archive's project() line and LICENSE, and SHA256SUMS against the files.
"""

import gzip
import hashlib
import io
import os
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from summary import run_and_exit  # noqa: E402

BUILD, VERSION, WITH_DOS, WITH_AARCH64 = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4] == "1"
RELEASE = os.path.join(BUILD, "release")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
    LICENSE = f.read()
BANNER = f"envpatch {VERSION} - fills a text template from the environment\n"
HOST_CPU = platform.machine()
HOST_DEB_ARCH = subprocess.run(["dpkg", "--print-architecture"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.strip()
# Each CPU of the release: (the static binary's CPU, Debian's name, what
# `file` says of its binaries, how to run one here).
CPUS = [(HOST_CPU, HOST_DEB_ARCH, None, [])]
if WITH_AARCH64:
    CPUS.append(("aarch64", "arm64", "ARM aarch64", ["qemu-aarch64"]))


STATIC_LIMIT = 64 * 1024


def check_licence_txt(test, z):
    """LICENSE.TXT in a zip: the licence, every line end CR LF."""
    text = z.read("LICENSE.TXT")
    test.assertEqual(text, LICENSE.replace(b"\n", b"\r\n"))
    test.assertNotIn(b"\r\r", text)


def file_says(path):
    return subprocess.run(["file", "-b", path], check=True, stdout=subprocess.PIPE, text=True).stdout


def banner_of(binary, emulator=()):
    proc = subprocess.run(list(emulator) + [binary], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env={})
    return proc.stderr.decode(errors="replace").splitlines(keepends=True)[0]


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["cmake", "--build", BUILD, "--target", "release"], check=True,
                       stdout=subprocess.DEVNULL)
        cls.files = sorted(os.listdir(RELEASE))

    def path(self, name):
        return os.path.join(RELEASE, name)

    def test_names(self):
        expected = ({"SHA256SUMS", f"envpatch-{VERSION}.tar.gz"} | ({"ENVPATCH.ZIP"} if WITH_DOS else set())
                    | {f"envpatch_{VERSION}_{deb}.deb" for _, deb, _, _ in CPUS}
                    | {f"envpatch-{VERSION}-linux-{cpu}" for cpu, _, _, _ in CPUS})
        self.assertEqual(set(self.files) - {"ENVPATCH-WIN64.ZIP"}, expected)

    def test_static_binaries(self):
        for cpu, _, says, emulator in CPUS:
            with self.subTest(cpu):
                binary = self.path(f"envpatch-{VERSION}-linux-{cpu}")
                description = file_says(binary)
                self.assertIn("statically linked", description)
                self.assertNotIn("interpreter", description)
                # Linked against musl: glibc's static start-up alone is 680 KB.
                self.assertLessEqual(os.path.getsize(binary), STATIC_LIMIT,
                                     "more than 64 KB: linked without musl? (scripts/setup --release)")
                if says:
                    self.assertIn(says, description)
                    if not shutil.which(emulator[0]):
                        continue
                self.assertTrue(os.access(binary, os.X_OK))
                self.assertEqual(banner_of(binary, emulator), BANNER)

    def test_checksums(self):
        with open(self.path("SHA256SUMS")) as f:
            lines = f.read().splitlines()
        listed = {}
        for line in lines:
            digest, name = line.split("  ", 1)
            listed[name] = digest
        self.assertEqual(sorted(listed), [f for f in self.files if f != "SHA256SUMS"])
        for name, digest in listed.items():
            with open(self.path(name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, name)

    def test_packages(self):
        for cpu, deb_arch, says, emulator in CPUS:
            with self.subTest(deb_arch):
                self.check_package(self.path(f"envpatch_{VERSION}_{deb_arch}.deb"), deb_arch, says, emulator)

    @unittest.skipUnless(shutil.which("lintian"), "no lintian")
    def test_packages_are_lintian_clean(self):
        for _, deb_arch, _, _ in CPUS:
            with self.subTest(deb_arch):
                # (-I: lintian shows the info tags only when asked to.)
                proc = subprocess.run(["lintian", "-I", "--pedantic", "--fail-on", "error,warning,info,pedantic",
                                       self.path(f"envpatch_{VERSION}_{deb_arch}.deb")],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                self.assertEqual(proc.returncode, 0, proc.stdout)

    def check_package(self, deb, deb_arch, says, emulator):
        fields = {}
        for name in ("Package", "Version", "Architecture", "Section", "Depends", "Maintainer"):
            fields[name] = subprocess.run(["dpkg-deb", "-f", deb, name], check=True,
                                          stdout=subprocess.PIPE, text=True).stdout.strip()
        self.assertEqual((fields["Package"], fields["Version"], fields["Section"], fields["Architecture"]),
                         ("envpatch", VERSION, "utils", deb_arch))
        self.assertRegex(fields["Depends"], r"^libc6 \(>= 2\.[0-9]+\)$")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            binary = os.path.join(root, "usr/bin/envpatch")
            description = file_says(binary)
            self.assertIn("dynamically linked", description)
            if says:
                self.assertIn(says, description)
                # The target's C library, for a dynamic binary.
                emulator = emulator + ["-L", "/usr/aarch64-linux-gnu"]
                if not shutil.which(emulator[0]):
                    emulator = None
            if emulator is not None:
                self.assertEqual(banner_of(binary, emulator), BANNER)
            with gzip.open(os.path.join(root, "usr/share/man/man1/envpatch.1.gz"), "rt") as f:
                self.assertIn(f'"envpatch {VERSION}"', f.readline())
                man = f.read()
            copyright_section = man.split(".SH COPYRIGHT\n", 1)[1].split("\n.SH", 1)[0]
            self.assertIn("MIT", copyright_section)
            with open(os.path.join(root, "usr/share/doc/envpatch/copyright")) as f:
                copyright_file = f.read()
        # Debian's machine-readable format: the header paragraph, then the
        # files with their licence, and the licence's text.
        paragraphs = copyright_file.split("\n\n")
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Files: *\nCopyright: 2026 the envpatch developers\nLicense: Expat", copyright_file)
        self.assertIn("\nLicense: Expat\n Permission is hereby granted", copyright_file)
        self.assertIn(b"Copyright 2026 the envpatch developers\n", LICENSE)

    def test_built_binary(self):
        self.assertEqual(banner_of(os.path.join(BUILD, "envpatch")), BANNER)

    @unittest.skipUnless(WITH_DOS, "no DOS build")
    def test_dos_zip(self):
        with zipfile.ZipFile(self.path("ENVPATCH.ZIP")) as z:
            self.assertEqual(sorted(z.namelist()), ["ENVPATCH.COM", "LICENSE.TXT", "README.TXT"])
            first = z.read("README.TXT").split(b"\r\n", 1)[0].decode()
            check_licence_txt(self, z)
        self.assertTrue(first.startswith(f"ENVPATCH {VERSION} for MS-DOS "), first)

    def test_windows_zip(self):
        if "ENVPATCH-WIN64.ZIP" not in self.files:
            self.skipTest("no Windows build")
        with zipfile.ZipFile(self.path("ENVPATCH-WIN64.ZIP")) as z:
            self.assertEqual(sorted(z.namelist()), ["LICENSE.TXT", "README.TXT", "envpatch.exe"])
            first = z.read("README.TXT").split(b"\r\n", 1)[0].decode()
            check_licence_txt(self, z)
        self.assertTrue(first.startswith(f"envpatch {VERSION} for Windows "), first)

    def test_source_archive(self):
        prefix = f"envpatch-{VERSION}/"
        with tarfile.open(self.path(f"envpatch-{VERSION}.tar.gz")) as t:
            names = t.getnames()
            self.assertTrue(all(n.startswith(prefix) or n + "/" == prefix for n in names), names[:5])
            cmake = t.extractfile(prefix + "CMakeLists.txt").read().decode()
            self.assertEqual(t.extractfile(prefix + "LICENSE").read(), LICENSE)
        self.assertRegex(cmake, rf"project\(envpatch VERSION {re.escape(VERSION)}\b")


if __name__ == "__main__":
    run_and_exit()
