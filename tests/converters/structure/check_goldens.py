#!/usr/bin/env python3
"""Each document's conversion against its expected output.

check_goldens.py CONVERT FORMAT EXTENSION EXPECTED_DIR DOCUMENT...: converts
each DOCUMENT with CONVERT (qvsdm-convert --to FORMAT) and compares the
output with EXPECTED_DIR/<document's name>.EXTENSION.  A FORMAT of
--fontmap=MAP runs CONVERT MAP DOCUMENT instead (a program of its own, such
as the example writer).  With
QVSDM_UPDATE_GOLDENS=1 in the environment the expected files are written
from the output instead (read the diff before committing).
"""
import difflib
import os
import pathlib
import subprocess
import sys


def main(argv):
    if len(argv) < 6:
        print(__doc__)
        return 2
    tool, target, extension, expected_dir = argv[1:5]
    update = os.environ.get("QVSDM_UPDATE_GOLDENS") == "1"
    failures = 0
    for document in argv[5:]:
        if target.startswith("--fontmap="):
            command = [tool, target[len("--fontmap="):], document]
        else:
            command = [tool, "--to", target, document]
        result = subprocess.run(command, capture_output=True)
        if result.returncode not in (0, 1):
            print(f"FAIL {document}: the conversion failed: {result.stderr.decode()}")
            failures += 1
            continue
        actual = result.stdout.decode("utf-8", "replace")
        expected_path = pathlib.Path(expected_dir) / (pathlib.Path(document).stem + "." + extension)
        if update:
            expected_path.write_text(actual, encoding="utf-8")
            continue
        if not expected_path.exists():
            print(f"FAIL {document}: no expected output {expected_path} "
                  "(QVSDM_UPDATE_GOLDENS=1 writes it)")
            failures += 1
            continue
        expected = expected_path.read_text(encoding="utf-8")
        if actual != expected:
            failures += 1
            print(f"FAIL {document}: differs from {expected_path}")
            sys.stdout.writelines(difflib.unified_diff(
                expected.splitlines(True), actual.splitlines(True), "expected", "actual"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
