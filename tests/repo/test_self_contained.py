#!/usr/bin/env python3
"""Fails when a file of the tree reaches for a path outside it.

A user's clone holds only this repository, so nothing in the build, the tests, the scripts or the
benchmarks may read a sibling folder (a folder laid beside the checkout) or a machine-specific absolute path. The files
checked are git's tracked files when the tree is a checkout, else every file under it.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))

# A relative path that climbs out of the tree from its root, or an absolute path into a developer's
# work area.
PATTERNS = [
    (re.compile(r"\.\./shared\b"), "a sibling folder of the checkout"),
    (re.compile(r"(\$\{?(CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR|root)\}?|\$\(git rev-parse --show-toplevel\))/\.\.(/|\b)"),
     "a folder above the tree's root"),
    (re.compile(r"(?<![\w.])/work/"), "a machine-specific absolute path"),
]
SKIP_DIRS = {".git", "build", "third_party"}
THIS = os.path.relpath(os.path.abspath(__file__), ROOT)


def tracked_files():
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True, check=True).stdout
        return [f for f in out.decode().split("\0") if f and not f.startswith("third_party/")]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for top, dirs, names in os.walk(ROOT):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
            files += [os.path.relpath(os.path.join(top, n), ROOT) for n in names]
        return files


def main():
    findings = []
    for rel in tracked_files():
        if rel == THIS:
            continue
        try:
            with open(os.path.join(ROOT, rel), "rb") as f:
                data = f.read()
        except OSError:
            continue
        if b"\0" in data:
            continue  # binary
        for number, line in enumerate(data.decode("utf-8", "replace").splitlines(), 1):
            for pattern, what in PATTERNS:
                if pattern.search(line):
                    findings.append(f"{rel}:{number}: {what}: {line.strip()[:100]}")
    if findings:
        print("files that refer to paths outside the tree:")
        print("\n".join(findings))
        return 1
    print("no file refers to a path outside the tree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
