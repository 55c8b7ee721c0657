"""When `vesk sort`'s progress bar first shows, and how often it moves.

    python bench/progress_latency.py -- vesk sort FILE --by COLUMNS [options]

Runs the command with standard error on a terminal of 120 columns (a pseudo
terminal), standard output to /dev/null, and prints each drawing of the bar
whose stage or percentage changed, with the seconds since the start, then
the first drawing, the longest stretch without a change and the end.
"""

from __future__ import annotations

import argparse
import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import termios
import time

DRAWING = re.compile(r"(vesk: [a-z ]+):\s*(\d+)%")


def drawings(command: list[str]) -> tuple[list[tuple[float, str]], float, int]:
    """Each drawing on the terminal with the seconds since the start, the end, the exit status."""
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 120, 0, 0))
    start = time.monotonic()
    process = subprocess.Popen(command, stderr=follower, stdout=subprocess.DEVNULL)
    os.close(follower)
    seen: list[tuple[float, str]] = []
    while True:
        try:
            chunk = os.read(leader, 1 << 16)
        except OSError:  # the terminal's other end is closed
            break
        if not chunk:
            break
        now = time.monotonic() - start
        for part in re.split(rb"[\r\n]", chunk):
            text = part.decode(errors="replace").strip()
            if text:
                seen.append((now, text))
    status = process.wait()
    os.close(leader)
    return seen, time.monotonic() - start, status


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", nargs="+", help="the command, after --")
    args = parser.parse_args()
    seen, end, status = drawings(args.command)
    changes: list[tuple[float, str]] = []
    last = None
    for at, text in seen:
        match = DRAWING.search(text)
        key = match.groups() if match else text
        if key != last:
            changes.append((at, text[:100]))
            last = key
    for at, text in changes:
        print(f"{at:7.2f} s  {text}")
    print(f"{end:7.2f} s  exit status {status}")
    if changes:
        times = [at for at, _ in changes] + [end]
        longest = max(b - a for a, b in zip(times, times[1:]))
        print(f"first drawing after {changes[0][0]:.2f} s; longest stretch without a change {longest:.2f} s")
    else:
        print("no bar was drawn", file=sys.stderr)


if __name__ == "__main__":
    main()
