#!/usr/bin/env python3
"""The FBB BBS's pg entry for ZFX (packaging/zfx-pg.in, as configured): the
OLDZIP_METHODS and OLDZIP_BUDGET lines of /etc/default/zfx reach ZFX's
environment, each on its own; the file is read, never run. Usage: pg_entry_test.py CONFIGURED_PG_ENTRY DEFAULTS_PATH
(the entry is run with the defaults path, the state folder and the program
replaced by a scratch file, folder and a program that prints its
environment's OLDZIP_METHODS and OLDZIP_BUDGET)."""
import os
import subprocess
import sys
import tempfile

from e2e import check, summary

ENTRY = open(sys.argv[1]).read()
DEFAULTS = sys.argv[2]

CASES = [
    # (file content or None for no file, the BBS's value, what reaches ZFX)
    (None, "deflate,lzma", "deflate,lzma"),
    ("# OLDZIP_METHODS: ...\n#OLDZIP_METHODS=deflate,bzip2\n", "deflate,lzma", "deflate,lzma"),
    ("#OLDZIP_METHODS=deflate,lzma\n", None, None),
    ("OLDZIP_METHODS=deflate,bzip2\n", None, "deflate,bzip2"),
    ("OLDZIP_METHODS=deflate,bzip2\n", "deflate,lzma", "deflate,bzip2"),
    ('  export OLDZIP_METHODS="deflate,bzip2,lzma"\n', None, "deflate,bzip2,lzma"),
    ("OLDZIP_METHODS='deflate, bzip2'  \n", None, "deflate, bzip2"),
    ("OLDZIP_METHODS=deflate\nOLDZIP_METHODS=deflate,lzma\n", None, "deflate,lzma"),
    ("OLDZIP_METHODS=\n", "deflate,lzma", ""),
    # Read, not run: neither the value nor a line of shell does anything.
    ("OLDZIP_METHODS=$(touch RAN)\ntouch RAN\n", None, "$(touch RAN)"),
    ("if then fi (\nOLDZIP_METHODS=deflate,bzip2\n", None, "deflate,bzip2"),
]


NAMES = ("OLDZIP_METHODS", "OLDZIP_BUDGET")


def run_entry(content, inherited):
    """inherited: {name: value}. Returns what reaches ZFX, {name: value or
    None}, and whether the file ran."""
    with tempfile.TemporaryDirectory() as top:
        defaults = os.path.join(top, "zfx.default")
        if content is not None:
            open(defaults, "w").write(content)
        printer = os.path.join(top, "zfx-fbb")
        open(printer, "w").write('#!/bin/sh\nprintf "%s|%s" "${OLDZIP_METHODS-<unset>}" '
                                 '"${OLDZIP_BUDGET-<unset>}"\n')
        os.chmod(printer, 0o755)
        entry = ENTRY.replace(DEFAULTS, defaults)
        lines = entry.splitlines(keepends=True)
        for i, line in enumerate(lines):
            if line.startswith("cd '"):
                lines[i] = "cd '%s' 2>/dev/null || {\n" % top
            elif line.startswith("exec '"):
                lines[i] = 'exec \'%s\' "$@"\n' % printer
        script = os.path.join(top, "pg-zfx")
        open(script, "w").write("".join(lines))
        env = {k: v for k, v in os.environ.items() if k not in NAMES}
        env.update(inherited)
        r = subprocess.run(["sh", script, "TE1SYS", "0"], cwd=top, capture_output=True, env=env,
                           text=True)
        got = r.stdout.split("|") if r.returncode == 0 and r.stdout.count("|") == 1 else [r.stdout, r.stderr]
        return {n: (None if v == "<unset>" else v) for n, v in zip(NAMES, got)}, \
            os.path.exists(os.path.join(top, "RAN"))


def main():
    group = "pg entry reads OLDZIP_METHODS and OLDZIP_BUDGET from the defaults file"
    # Each case for each name, the other one inherited from the BBS and
    # untouched by the file.
    for name, other in (NAMES, NAMES[::-1]):
        for content, inherited, expected in CASES:
            if content is not None:
                content = content.replace("OLDZIP_METHODS", name)
            given = {other: "kept"}
            if inherited is not None:
                given[name] = inherited
            got, ran = run_entry(content, given)
            want = {name: expected, other: "kept"}
            check(group, got == want and not ran, "%s: %r with %r inherited: %r, not %r"
                  % (name, content, given, got, want))
    both = "OLDZIP_BUDGET=2.5\n#OLDZIP_BUDGET=9\nOLDZIP_METHODS=deflate,bzip2\n"
    got, ran = run_entry(both, {"OLDZIP_BUDGET": "30"})
    check(group, got == {"OLDZIP_METHODS": "deflate,bzip2", "OLDZIP_BUDGET": "2.5"} and not ran,
          "both lines: %r" % got)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
