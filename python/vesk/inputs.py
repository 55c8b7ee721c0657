"""Several input files read as one: ``vesk sort a.csv b.csv`` or ``vesk sort 'data/*.csv'``.

The files are read one after the other as a single stream. A CSV or TSV
header is kept from the first file only: each later file must start with
the same header, which is left out. Every file's last record ends with a
line break before the next file begins. Messages about a line name the
file it is in and its line there.
"""

from __future__ import annotations

import bisect
import glob
import io
import os
from collections.abc import Iterator, Sequence

from vesk.formats import BOM, InputError, format_from_name, format_of_first_line

_GLOB_MARKS = frozenset("*?[")

#: Files are read in pieces of this many bytes.
_CHUNK_BYTES = 1 << 20


def expand(patterns: Sequence[str]) -> list[str]:
    """The input paths: each argument as it is, or, when it is no file but a
    pattern (``data/*.csv``), the files it matches in name order."""
    paths: list[str] = []
    for pattern in patterns:
        if pattern == "-" or not _GLOB_MARKS & set(pattern) or os.path.lexists(pattern):
            paths.append(pattern)
            continue
        found = sorted(glob.glob(pattern))
        if not found:
            raise InputError(f"no file matches {pattern!r}")
        paths.extend(found)
    return paths


def _header_lines(data: bytes) -> int:
    """The lines of the first CSV record after any blank lines: a quoted field may span lines."""
    lines = data.splitlines(keepends=True)
    taken = 0
    quotes = 0
    for line in lines:
        taken += 1
        if quotes == 0 and not line.strip():
            continue
        quotes += line.count(b'"')
        if quotes % 2 == 0:
            return taken
    return taken


def _shown(header: bytes) -> str:
    return header.strip()[:80].decode("utf-8", "replace")


def concatenated(paths: Sequence[str], fmt: str | None, header: bool) -> tuple[io.BufferedReader, Concatenation]:
    """A buffered stream of ``paths`` read as one, and the ``Concatenation`` under it."""
    raw = Concatenation(paths, fmt, header)
    return io.BufferedReader(raw, buffer_size=_CHUNK_BYTES), raw


class Concatenation(io.RawIOBase):
    """The bytes of ``paths`` one after the other, each later file's header left out."""

    def __init__(self, paths: Sequence[str], fmt: str | None, header: bool) -> None:
        self.paths = list(paths)
        self.name = ", ".join(self.paths)
        self._header = header
        self._format = fmt
        # Per file: the combined line number of its first line kept, and the
        # line number in the file that this is.
        self._starts: list[int] = []
        self._firsts: list[int] = []
        self._lines = 0
        self._pieces = self._read_all()
        self._buffer = b""
        self._offset = 0

    def _chunks(self, path: str) -> Iterator[bytes]:
        try:
            with open(path, "rb") as stream:
                while chunk := stream.read(_CHUNK_BYTES):
                    yield chunk
        except OSError as error:
            raise InputError(f"cannot read {path!r}: {error.strerror or error}") from None

    def _read_all(self) -> Iterator[bytes]:
        first_header = b""
        newline = b"\n"
        for index, path in enumerate(self.paths):
            chunks = self._chunks(path)
            # The header lies within the first chunk (a header of a megabyte is no header).
            data = next(chunks, b"")
            if data.startswith(BOM):
                data = data[len(BOM) :]
            fmt = self._format or format_from_name(path) or format_of_first_line(data[:4096] or b"x")
            skipped = 0
            if fmt != "jsonl" and self._header:
                count = _header_lines(data)
                head = b"".join(data.splitlines(keepends=True)[:count])
                if index == 0:
                    first_header = head
                    newline = b"\r\n" if head.endswith(b"\r\n") else b"\n"
                else:
                    if head.strip() != first_header.strip():
                        raise InputError(
                            f"{path}: its header differs from that of {self.paths[0]} "
                            f"({_shown(head)!r}, not {_shown(first_header)!r})"
                        )
                    data = data[len(head) :]
                    skipped = count
            self._starts.append(self._lines + 1)
            self._firsts.append(skipped + 1)
            last = b""
            while data:
                self._lines += data.count(b"\n")
                last = data[-1:]
                yield data
                data = next(chunks, b"")
            if last and last != b"\n":
                self._lines += 1
                yield newline

    def where(self, number: int) -> str:
        """Where the combined stream's line ``number`` is: its file and its line there."""
        index = max(0, bisect.bisect_right(self._starts, number) - 1)
        return f"{self.paths[index]}, line {number - self._starts[index] + self._firsts[index]}"

    def readable(self) -> bool:
        return True

    def readinto(self, target: bytearray | memoryview) -> int:  # type: ignore[override]
        while self._offset >= len(self._buffer):
            piece = next(self._pieces, None)
            if piece is None:
                return 0
            self._buffer, self._offset = piece, 0
        size = min(len(target), len(self._buffer) - self._offset)
        target[:size] = memoryview(self._buffer)[self._offset : self._offset + size]
        self._offset += size
        return size
