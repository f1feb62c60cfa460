#!/usr/bin/env python3
"""The tree's scripts as their interpreters read them: no file left with a
merge's conflict markers, every shell script accepted by bash -n and every
Python file compiled. The benchmark and the package's helpers run outside
the tests, so nothing else would see them broken."""
import os
import subprocess
import sys

ROOT = sys.argv[1]
# Built trees, caches and the Wine prefixes hold copies and foreign files.
SKIP = {".git", "__pycache__", "chroot"}
MARKERS = ("<" * 7 + " ", ">" * 7 + " ")


def tree_files():
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("build"))
        for name in sorted(files):
            yield os.path.join(folder, name)


def is_text(path):
    with open(path, "rb") as f:
        head = f.read(8192)
    return b"\0" not in head


def shell_script(path, first_line):
    return path.endswith(".sh") or first_line.startswith(b"#!") and b"bash" in first_line


def main():
    faults = []
    for path in tree_files():
        if os.path.islink(path) or not os.path.isfile(path) or not is_text(path):
            continue
        rel = os.path.relpath(path, ROOT)
        with open(path, "rb") as f:
            data = f.read()
        for number, line in enumerate(data.split(b"\n"), 1):
            if line.decode("latin-1").startswith(MARKERS):
                faults.append("%s:%d: a merge's conflict marker" % (rel, number))
        first = data.split(b"\n", 1)[0]
        if shell_script(path, first):
            r = subprocess.run(["bash", "-n", path], capture_output=True, text=True)
            if r.returncode != 0:
                faults.append("%s: bash -n: %s" % (rel, r.stderr.strip()))
        elif path.endswith(".py") or first.startswith(b"#!") and b"python" in first:
            try:
                compile(data, rel, "exec")
            except SyntaxError as e:
                faults.append("%s:%s: %s" % (rel, e.lineno, e.msg))
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("sources parse: no conflict marker, every shell and Python file read")


main()
