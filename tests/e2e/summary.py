"""The closing line of a test script: 'N passed, N failed', counted by test.

A test with several failing subtests is one failed test, and an error in
a class's set-up (which runs none of its tests) is one failure, not a
negative count of passes."""
import sys
import unittest


def run_and_exit():
    sys.argv[1:] = []
    result = unittest.main(exit=False, verbosity=1).result
    failed, failed_tests = set(), set()
    for test, _ in result.failures + result.errors:
        test = getattr(test, "test_case", test)  # a subtest's own test
        failed.add(test.id())
        if isinstance(test, unittest.TestCase):
            failed_tests.add(test.id())
    print(f"{result.testsRun - len(failed_tests)} passed, {len(failed)} failed")
    sys.exit(1 if failed or not result.wasSuccessful() else 0)
