#!/usr/bin/env python3
"""One version everywhere it is shown: debian/changelog's first entry holds
it (CMake, the Windows release and the Debian package read it from there);
what states it again must agree: the programs' --version, the manual pages'
headers. The guides name no release file by a written-out version, which
would drift: their commands take the file the build names.

  version_test.py SOURCE_DIR BIN_DIR"""

import os
import re
import subprocess
import sys

ROOT, BIN = sys.argv[1], sys.argv[2]
failures = []


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


# The changelog's first entry, read as dpkg-parsechangelog reads it: the
# heading line, the body, the trailer with its date.
changelog = read("debian/changelog")
head = re.match(r"zfx \((\d+\.\d+\.\d+)\) \S+; urgency=\w+\n\n((?:  .*\n|\n)+?) -- (.+?)  (.+)\n",
                changelog)
if not head:
    failures.append("debian/changelog: the first entry is not 'zfx (X.Y.Z) ...', a body and a trailer")
    version = None
else:
    version, body = head.group(1), head.group(2)
    if not body.strip().startswith("*"):
        failures.append("debian/changelog: the first entry says nothing of what changed")
    earlier = re.findall(r"^zfx \((\d+\.\d+\.\d+)\)", changelog, re.M)[1:]
    key = lambda v: tuple(int(p) for p in v.split("."))
    if earlier and key(version) <= key(earlier[0]):
        failures.append(f"debian/changelog: {version} is not newer than the entry below it, {earlier[0]}")

if version:
    for program in ("oldzip", "zfxhost"):
        out = subprocess.run([os.path.join(BIN, program), "--version"], capture_output=True, text=True)
        if out.returncode != 0 or out.stdout != f"{program} {version}\n":
            failures.append(f"{program} --version printed {out.stdout!r} (status {out.returncode}),"
                            f" not '{program} {version}'")
    for page in ("man/zfx.8", "man/oldzip.1", "man/zfxhost.1"):
        th = re.search(r'^\.TH \S+ \d+ "[^"]*" "([^"]*)"', read(page), re.M)
        if not th or th.group(1) != f"zfx {version}":
            failures.append(f"{page}: the .TH line names {th.group(1) if th else 'nothing'!r},"
                            f" not 'zfx {version}'")

# Release files by a written-out version: zfx_1.3.1_amd64.deb,
# zfx-1.4.0-setup.exe.
for guide in ("README.md", "packaging/windows/README.txt"):
    for number, line in enumerate(read(guide).splitlines(), 1):
        for name in re.findall(r"zfx[_-]\d+\.\d+(?:\.\d+)?[\w.-]*", line):
            failures.append(f"{guide}:{number}: names {name}, a version written out by hand")

for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print(f"version {version}: debian/changelog, --version, the manual pages; no release file named by hand")
