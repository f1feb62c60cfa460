#!/usr/bin/env python3
"""Runs both ZFX programs by hand in a real terminal (tmux), reads the screen
back and checks where each piece of the banner stands and in which colour;
then runs them without a terminal. Usage: banner_screen_test.py ZFX..."""
import os
import re
import subprocess
import sys
import tempfile
import time

# ANSI foreground codes of the PC colours the banner uses.
WHITE, YELLOW, LIGHT_MAGENTA, LIGHT_CYAN, LIGHT_GREY = 97, 93, 95, 96, 37
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what.split(":")[0])
        print("FAIL:", what)


def parse_cells(escaped):
    """Rows of (character, foreground, background) from capture-pane -e output."""
    rows, fg, bg = [], None, None  # colours carry on from one row to the next
    for line in escaped.split("\n"):
        cells = []
        for token in re.split(r"(\x1b\[[0-9;]*m)", line):
            if token.startswith("\x1b["):
                params = [int(p) if p else 0 for p in token[2:-1].split(";")]
                i = 0
                while i < len(params):
                    p = params[i]
                    if p == 0:
                        fg = bg = None
                    elif p == 39:
                        fg = None
                    elif p == 49:
                        bg = None
                    elif 30 <= p <= 37 or 90 <= p <= 97:
                        fg = p
                    elif 40 <= p <= 47 or 100 <= p <= 107:
                        bg = p
                    elif p in (38, 48):
                        i += 2 if params[i + 1] == 5 else 4
                        if p == 38:
                            fg = None
                        else:
                            bg = None
                    i += 1
            else:
                cells.extend((ch, fg, bg) for ch in token)
        rows.append(cells)
    return rows


def text(rows, row, first, last):
    """Columns first..last (from 1) of a row (from 1), as text."""
    cells = rows[row - 1] if row - 1 < len(rows) else []
    return "".join(cells[c - 1][0] if c - 1 < len(cells) else " " for c in range(first, last + 1))


def colours(rows, row, first, last):
    cells = rows[row - 1] if row - 1 < len(rows) else []
    return {cells[c - 1][1] for c in range(first, min(last, len(cells)) + 1)
            if cells[c - 1][0] != " "}


RUNS = [0]


def run_in_tmux(program, args, folder, before=""):
    # A tmux server of its own for every run: one that is just exiting after
    # the last run's session cannot take the next.
    RUNS[0] += 1
    server = "zfxbanner%d_%d" % (os.getpid(), RUNS[0])
    tmux = ["tmux", "-L", server, "-f", "/dev/null"]
    session = "banner"
    command = "cd %s && %s env LANG=C.UTF-8 %s %s > out.txt; echo $? > status.txt; sleep 30" % (
        folder, before, program, " ".join(args))
    subprocess.run(tmux + ["new-session", "-d", "-s", session,
                    "-x", "80", "-y", "25", command], check=True)
    try:
        # Bounded waits: for the run to end, then for the screen to show it.
        deadline = time.time() + 10
        while not os.path.exists(os.path.join(folder, "status.txt")) and time.time() < deadline:
            time.sleep(0.05)
        deadline = time.time() + 3
        while True:
            plain = subprocess.run(tmux + ["capture-pane", "-p", "-t", session],
                                   capture_output=True, text=True, check=True).stdout
            if "scrivetemi!" in plain or time.time() > deadline:
                break
            time.sleep(0.05)
        time.sleep(0.1)
        plain = subprocess.run(tmux + ["capture-pane", "-p", "-t", session],
                               capture_output=True, text=True, check=True).stdout
        escaped = subprocess.run(tmux + ["capture-pane", "-p", "-e", "-t", session],
                                 capture_output=True, text=True, check=True).stdout
        cursor = subprocess.run(tmux + ["display", "-p", "-t", session,
                                 "#{cursor_x} #{cursor_y}"],
                                capture_output=True, text=True, check=True).stdout.split()
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
    return plain, escaped, [int(c) for c in cursor]


def check_screen(label, plain, escaped, cursor, fbb):
    rows = parse_cells(escaped)
    lines = plain.split("\n")
    check(text(rows, 1, 1, 16).strip() == "" and text(rows, 1, 17, 33) == "\u2584" * 17,
          label + ": top border in columns 17 to 33")
    title = "\u258c   ZFX   v1.3  \u2590" if fbb else "\u258c   ZFX   v 1.3 \u2590"
    check(text(rows, 2, 17, 33) == title, label + ": title with its box sides in 17 and 33")
    check(text(rows, 3, 17, 33) == "\u2580" * 17, label + ": bottom border")
    for row in (1, 2, 3):
        check(colours(rows, row, 17, 33) == {WHITE}, label + ": box row %d white" % row)
    check(len(lines[1].rstrip()) > 33 and colours(rows, 2, 34, len(lines[1].rstrip())) == {YELLOW},
          label + ": first credit in yellow after the title")
    for row in (4, 5, 13):
        check(lines[row - 1].strip() == "", label + ": row %d blank" % row)
    check(text(rows, 6, 1, 42) == "\u00bb Freeware per tutti gli OM licenziati \u00ab  ",
          label + ": freeware line")
    check(colours(rows, 6, 1, 42) == {LIGHT_GREY}, label + ": freeware line light grey")
    tag = "       [ FBB Version ]" if fbb else "      [ TstH Version ]"
    check(text(rows, 6, 43, 64) == tag and len(lines[5].rstrip()) == 64,
          label + ": build tag ends in column 64")
    check(colours(rows, 6, 43, 64) == {LIGHT_MAGENTA}, label + ": build tag light magenta")
    host = "FBB" if fbb else "TstHost"
    expected = [
        "\u00bb Server per il prelievo programma gia' compattato su " + host,
        "  Utilizzando il compressore PKZIP nella versione 1.0",
        "  e proteggendo il file di destinazione con una password.",
        "\u00bb In un secondo tempo si potra' cancellare il file creato con un",
        "  solo comando e senza digitare il comando SYS.",
        "\u00bb leggere le doc per maggiori informazioni.",
    ]
    for i, line in enumerate(expected):
        row = 7 + i
        check(lines[row - 1].rstrip() == line, label + ": description row %d" % row)
        check(colours(rows, row, 1, 65) == {LIGHT_GREY}, label + ": row %d light grey" % row)
    check(max(len(l.rstrip()) for l in lines[6:12]) <= 65, label + ": description within 65 columns")
    check(text(rows, 14, 1, 40) == "Per commenti o suggerimenti, scrivetemi!", label + ": closing line")
    check(colours(rows, 14, 1, 40) == {LIGHT_GREY}, label + ": closing line light grey")
    end = len(lines[13].rstrip())
    check(end > 41 and colours(rows, 14, 41, end) == {LIGHT_CYAN}, label + ": closing credit light cyan")
    check(cursor == [end, 13], label + ": cursor right after the closing credit (%s)" % cursor)
    check(all(l.strip() == "" for l in lines[14:]), label + ": nothing below row 14")


def main(programs):
    for program in map(os.path.abspath, programs):
        fbb = "fbb" in os.path.basename(program)
        for args in ([], ["TE1SYS"]):
            label = "%s %s" % (os.path.basename(program), " ".join(args) or "(no argument)")
            with tempfile.TemporaryDirectory() as folder:
                plain, escaped, cursor = run_in_tmux(program, args, folder)
                check_screen(label, plain, escaped, cursor, fbb)
                with open(os.path.join(folder, "status.txt")) as f:
                    check(f.read().strip() == "0", label + ": exit status 0")
                check(os.path.getsize(os.path.join(folder, "out.txt")) == 0,
                      label + ": redirected standard output stays empty")
            with tempfile.TemporaryDirectory() as folder:
                # A blue background at start stays under the whole banner,
                # the cleared cells included.
                plain, escaped, cursor = run_in_tmux(program, args, folder, "printf '\\033[44m';")
                rows = parse_cells(escaped)
                backgrounds = {cell[2] for row in rows[:14] for cell in row[:80]}
                check(backgrounds == {44}, label + ": blue background kept (%s)" % backgrounds)
            with tempfile.TemporaryDirectory() as folder:
                done = subprocess.run(["setsid", "-w", program] + args, cwd=folder,
                                      stdin=subprocess.DEVNULL, capture_output=True)
                check(done.returncode == 0 and done.stdout == b"" and done.stderr == b"",
                      label + ": without a terminal: status 0 and no output")
                check(os.listdir(folder) == [], label + ": without a terminal: no file written")
    runs = len(programs) * 2
    failed = len(set(FAILURES))
    print("%d passed, %d failed" % (runs - failed, failed))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
