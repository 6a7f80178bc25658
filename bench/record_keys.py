#!/usr/bin/env python3
"""Records what a full-screen program writes after each key, for bench/snapshot_per_key.

  bench/record_keys.py OUT [-- PROGRAM ARGS...]

Starts the program (default: vim on a copy of term/screen.cpp, syntax on, line numbers) on an
80x24 pseudo-terminal with TERM=xterm-256color, waits for its first screen, then types a fixed
editing session one key at a time. After each key it reads until the program has been quiet
for a moment. OUT holds one record per chunk: the decimal byte count, a newline, the bytes.
The first record is the start-up screen, every later one the answer to one key.
"""

import fcntl
import os
import pty
import select
import shutil
import struct
import sys
import tempfile
import termios
import time

COLS, ROWS = 80, 24
QUIET = 0.12  # seconds without output that end one key's answer
LIMIT = 3.0  # longest wait for one key

# A session as one edits code: moves by line, word and page, a search, an insertion with a
# few typed characters, an undo, then quitting without saving.
KEYS = (
    list("jjjjjjjjjjkkkkwwwwwbbbllllhhhh")
    + ["\x06", "\x06", "\x02"]  # page down twice, page up
    + list("}}}{{")
    + list("/Screen\r") + list("nnN")
    + list("ofoo(bar);") + ["\x1b"]
    + list("u") + list("jjjjj") + list("A // note") + ["\x1b"]
    + list("ggG") + list("10G") + list("dd") + list("p")
    + list(":q!\r")
)


def read_until_quiet(fd, quiet, limit):
    out = bytearray()
    start = time.monotonic()
    while time.monotonic() - start < limit:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            if out:
                break
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        out += data
    return bytes(out)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_path = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    tmp = tempfile.mkdtemp()
    if "--" in sys.argv:
        argv = sys.argv[sys.argv.index("--") + 1 :]
    else:
        src = os.path.join(tmp, "screen.cpp")
        shutil.copy(os.path.join(here, "..", "term", "screen.cpp"), src)
        argv = ["vim", "-N", "-u", "DEFAULTS", "-i", "NONE", "-n",
                "-c", "syntax on", "-c", "set number", src]

    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.environ.pop("COLORTERM", None)
        os.chdir(tmp)
        os.execvp(argv[0], argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))

    chunks = [read_until_quiet(fd, 0.5, 10.0)]
    for key in KEYS:
        os.write(fd, key.encode())
        chunks.append(read_until_quiet(fd, QUIET, LIMIT))
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    shutil.rmtree(tmp, ignore_errors=True)

    with open(out_path, "wb") as f:
        for c in chunks:
            f.write(b"%d\n" % len(c))
            f.write(c)
    print(f"{len(chunks) - 1} keys, {sum(map(len, chunks))} bytes -> {out_path}", file=sys.stderr)


if __name__ == "__main__":
    main()
