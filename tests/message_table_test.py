#!/usr/bin/env python3
"""Every text ZFX prints stands in the sysop's message table: in zfx(8) as
man shows it, and in the README's "What ZFX says".

The texts are taken from the source: the string literals of every print()
call in src/ (and of the named constants and build-variant fields such a call
prints), and the pg entry's own message. Each line of such a text, with the
values that the program inserts left out, must appear byte for byte in both
tables (code page 437's 0xFE as the square the tables show).

  message_table_test.py SOURCE_DIR"""

import ast
import os
import re
import subprocess
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
MESSAGE_FOLDERS = ["src/dispatch", "src/commands", "src/files"]
VARIANT_FILES = ["src/variants/fbb.cpp", "src/variants/tsthost.cpp"]
VARIANT_MESSAGE_FIELDS = ["id_line", "archiver_error_header", "missing_name_line", "f_reply_text",
                          "log_file_name"]
STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def decode(literal):
    """A C string literal's body as the text the tables show."""
    text = ast.literal_eval('"' + literal.replace("\\x", "\\\\x") + '"')
    text = re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), text)
    return text.replace("\xfe", "\u25a0").replace("\a", "")


def read(path):
    with open(os.path.join(ROOT, path), encoding="latin-1") as f:
        return f.read()


def macros():
    """String macros (the credit text) put into the literals that use them."""
    found = {}
    for path in ["src/variants/build_variant.h"]:
        for m in re.finditer(r'#define\s+(\w+)\s+"((?:[^"\\]|\\.)*)"', read(path)):
            found[m.group(1)] = m.group(2)
    return found


def joined_literals(code, names):
    """The adjacent literals (and string macros) of an expression, joined."""
    for name, body in names.items():
        code = re.sub(r"\b%s\b" % name, '"%s"' % body.replace("\\", "\\\\"), code)
    code = re.sub(r'"\s*"', "", code)  # adjacent literals are one
    return [decode(m.group(1)) for m in STRING.finditer(code)]


def call_arguments(code, start):
    """The text between the parenthesis at start and its partner."""
    depth, i, in_string = 0, start, False
    while i < len(code):
        c = code[i]
        if in_string:
            if c == "\\":
                i += 1
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return code[start + 1:i]
        i += 1
    raise ValueError("unbalanced call")


def printed_texts():
    names = macros()
    variant_fields = {}
    for path in VARIANT_FILES:
        code = read(path)
        for field in VARIANT_MESSAGE_FIELDS:
            m = re.search(r"\.%s\s*=\s*((?:\s*(?:\"(?:[^\"\\]|\\.)*\"|\w+))+)\s*," % field, code)
            assert m, f"{path}: no {field}"
            variant_fields.setdefault(field, []).extend(joined_literals(m.group(1), names))
    # Message constants wherever they are defined, headers included: a
    # print() may name one from another file.
    constants = {}
    for folder in MESSAGE_FOLDERS:
        for entry in sorted(os.listdir(os.path.join(ROOT, folder))):
            if entry.endswith((".cpp", ".h")):
                constants.update({m.group(1): m.group(2) for m in re.finditer(
                    r'constexpr\s+const\s+char\s*\*\s*(\w+)\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;',
                    read(os.path.join(folder, entry)))})
    texts = []
    for folder in MESSAGE_FOLDERS:
        for entry in sorted(os.listdir(os.path.join(ROOT, folder))):
            if not entry.endswith(".cpp"):
                continue
            path = os.path.join(folder, entry)
            code = read(path)
            for m in re.finditer(r"\bprint\s*\(", code):
                arguments = call_arguments(code, m.end() - 1)
                for literal in joined_literals(arguments, names):
                    texts.append((path, literal))
                for name, body in constants.items():
                    if re.search(r"\b%s\b" % name, arguments):
                        texts.extend((path, t) for t in joined_literals(body, names))
                for field in re.findall(r"variant\.(\w+)", arguments):
                    assert field in variant_fields, f"{path}: variant.{field} is not a message field"
                    texts.extend((path, t) for t in variant_fields[field])
    for m in re.finditer(r'echo "([^"]*)"', read("packaging/zfx-pg.in")):
        texts.append(("packaging/zfx-pg.in", m.group(1).replace("@ZFX_STATE_DIR_FULL@", "/var/lib/zfx")))
    return texts


def man_text():
    out = subprocess.run(["groff", "-man", "-Tutf8", "-rLL=4000n", "-P-cbu",
                          os.path.join(ROOT, "man/zfx.8")],
                         check=True, capture_output=True).stdout.decode("utf-8")
    return out.replace("\u2010", "-").replace("\u2212", "-").replace("\u2019", "'").replace("\u2018", "'")


def readme_table():
    text = read("README.md").encode("latin-1").decode("utf-8")
    start = text.index("## What ZFX says")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def main():
    texts = printed_texts()
    assert len(texts) > 20, "too few texts found: the source's shape changed"
    documents = {"zfx(8)": man_text(), "README.md": readme_table()}
    missing = []
    for path, text in texts:
        for line in text.split("\n"):
            line = line.strip()
            if len(line) < 3:
                continue
            for name, document in documents.items():
                if line not in document:
                    missing.append(f"{name}: {line!r} (from {path})")
    for m in missing:
        print("missing from the message table:", m)
    print(f"{len(texts)} texts checked against zfx(8) and the README: "
          + ("all there" if not missing else f"{len(missing)} missing"))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
