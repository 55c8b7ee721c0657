"""What ``vesk sort`` reads: compressed files, several files read as one, and
files it cannot read, told apart by their first bytes.

gzip, bzip2, xz and zstd input is decompressed as it is read (zstd through
the standard library's ``compression.zstd`` where there is one, else the
optional package ``zstandard``). Parquet files, zip archives, Excel
workbooks and JSON arrays are refused with one line saying what they are.

Several input files (``vesk sort a.csv b.csv`` or ``vesk sort 'data/*.csv'``)
are read as one.

The files are read one after the other as a single stream. A CSV or TSV
header is kept from the first file only: each later file must start with
the same header, which is left out. Every file's last record ends with a
line break before the next file begins. Messages about a line name the
file it is in and its line there.
"""

from __future__ import annotations

import bisect
import bz2
import glob
import gzip
import importlib
import io
import lzma
import os
from collections.abc import Generator, Iterator, Sequence
from typing import BinaryIO, Protocol

from vesk.formats import BOM, InputError, format_from_name, format_of_first_line

_GLOB_MARKS = frozenset("*?[")

#: Files are read in pieces of this many bytes.
_CHUNK_BYTES = 1 << 20


#: The first bytes of each compressed format read.
COMPRESSIONS = {
    b"\x1f\x8b": "gzip",
    b"BZh": "bzip2",
    b"\xfd7zXZ\x00": "xz",
    b"\x28\xb5\x2f\xfd": "zstd",
}
#: File name endings that a compression adds (``sales.csv.gz``).
COMPRESSED_SUFFIXES = (".gz", ".gzip", ".bz2", ".xz", ".zst", ".zstd")

#: The first bytes of formats that are not read, and what to say about them.
_REFUSED = {
    b"PAR1": "is a Parquet file; vesk sort reads CSV, TSV and JSON Lines (convert it with "
    "duckdb -c \"COPY (FROM '{name}') TO 'out.csv'\" or pandas' read_parquet)",
    b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1": "is an Excel workbook (.xls); save it as CSV first",
}
_ZIP = b"PK\x03\x04"
#: How many bytes are looked at to tell a format.
_HEAD_BYTES = 4096


def compression_of(head: bytes) -> str | None:
    """The compression that data starting with ``head`` is in, if any."""
    for magic, name in COMPRESSIONS.items():
        if head.startswith(magic):
            return name
    return None


def name_without_compression(path: str) -> str:
    """``sales.csv.gz`` → ``sales.csv``, whose extension tells the format."""
    lowered = path.lower()
    for suffix in COMPRESSED_SUFFIXES:
        if lowered.endswith(suffix):
            return path[: -len(suffix)]
    return path


def refuse_unreadable(head: bytes, name: str, fmt: str | None) -> None:
    """Raise ``InputError`` when ``head`` starts a format ``vesk sort`` does not read."""
    for magic, message in _REFUSED.items():
        if head.startswith(magic):
            raise InputError(f"{name} " + message.format(name=name))
    if head.startswith(_ZIP):
        if b"xl/" in head or b"[Content_Types].xml" in head:
            raise InputError(f"{name} is an Excel workbook (.xlsx); save it as CSV first")
        raise InputError(f"{name} is a zip archive: unzip it first (unzip -p {name} | vesk sort ...)")
    if fmt in (None, "jsonl") and head.removeprefix(BOM).lstrip()[:1] == b"[":
        raise InputError(
            f"{name} holds a JSON array, not JSON Lines (one object per line): "
            f"convert it with jq -c '.[]' {name}"
        )


def _zstd_reader(stream: BinaryIO) -> Readable:
    try:  # the standard library's, from Python 3.14
        module = importlib.import_module("compression.zstd")
        return module.ZstdFile(stream)  # type: ignore[no-any-return]
    except ImportError:
        pass
    try:
        zstandard = importlib.import_module("zstandard")
    except ImportError:
        raise InputError(
            "zstd input needs the zstandard package (pip install zstandard), "
            "or decompress it first (zstd -dc FILE | vesk sort ...)"
        ) from None
    return zstandard.ZstdDecompressor().stream_reader(stream, read_across_frames=True)  # type: ignore[no-any-return]


class Readable(Protocol):
    """What a decompressing stream offers (each library has a class of its own)."""

    def read(self, size: int = -1, /) -> bytes: ...

    def close(self) -> None: ...


def decompressing(stream: BinaryIO, compression: str) -> Readable:
    """``stream``'s bytes decompressed as they are read."""
    if compression == "gzip":
        return gzip.GzipFile(fileobj=stream, mode="rb")
    if compression == "bzip2":
        return bz2.BZ2File(stream)
    if compression == "xz":
        return lzma.LZMAFile(stream)
    return _zstd_reader(stream)


class _Decompressed(io.RawIOBase):
    """A decompressing stream whose failures (corrupt or cut-off data) are ``InputError``."""

    def __init__(self, stream: BinaryIO, name: str, compression: str) -> None:
        self._stream = decompressing(stream, compression)
        self._outer = stream
        self._what = f"cannot read {name!r}: corrupt {compression} data"

    def readable(self) -> bool:
        return True

    def readinto(self, target: bytearray | memoryview) -> int:  # type: ignore[override]
        try:
            data = self._stream.read(len(target))
        except Exception as error:  # each library has errors of its own
            raise InputError(f"{self._what} ({error})") from None
        target[: len(data)] = data
        return len(data)

    def close(self) -> None:
        try:
            self._stream.close()
            self._outer.close()
        finally:
            super().close()


def _head(stream: BinaryIO) -> bytes:
    peek = getattr(stream, "peek", None)
    return peek(_HEAD_BYTES)[:_HEAD_BYTES] if peek is not None else b""


def checked_stream(stream: BinaryIO, name: str, fmt: str | None) -> tuple[BinaryIO, bool]:
    """``stream`` (a buffered one: its head is peeked at), decompressed if it is
    compressed, and whether it was; ``InputError`` for a format not read."""
    head = _head(stream)
    compression = compression_of(head)
    if compression is None:
        refuse_unreadable(head, name, fmt)
        return stream, False
    stream = io.BufferedReader(_Decompressed(stream, name, compression), buffer_size=_CHUNK_BYTES)
    refuse_unreadable(_head(stream), name, fmt)
    return stream, True


def open_checked(path: str, fmt: str | None) -> tuple[BinaryIO, bool]:
    """``path`` opened for reading as ``checked_stream`` gives it."""
    try:
        stream = open(path, "rb")
    except OSError as error:
        raise InputError(f"cannot read {path!r}: {error.strerror or error}") from None
    try:
        return checked_stream(stream, path, fmt or format_from_name(name_without_compression(path)))
    except OSError as error:  # opened, but its first bytes cannot be read
        stream.close()
        raise InputError(f"cannot read {path!r}: {error.strerror or error}") from None
    except BaseException:
        stream.close()
        raise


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
        stream, _ = open_checked(path, self._format)
        try:
            with stream:
                while chunk := stream.read(_CHUNK_BYTES):
                    yield chunk
        except OSError as error:
            raise InputError(f"cannot read {path!r}: {error.strerror or error}") from None

    def _read_all(self) -> Generator[bytes, None, None]:
        first_header = b""
        newline = b"\n"
        for index, path in enumerate(self.paths):
            chunks = self._chunks(path)
            # The header lies within the first chunk (a header of a megabyte is no header).
            data = next(chunks, b"")
            if data.startswith(BOM):
                data = data[len(BOM) :]
            fmt = (
                self._format
                or format_from_name(name_without_compression(path))
                or format_of_first_line(data[:_HEAD_BYTES] or b"x")
            )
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

    def where(self, number: int) -> tuple[str, int]:
        """Where the combined stream's line ``number`` is: its file and its line there."""
        index = max(0, bisect.bisect_right(self._starts, number) - 1)
        return self.paths[index], number - self._starts[index] + self._firsts[index]

    def readable(self) -> bool:
        return True

    def close(self) -> None:
        try:
            self._pieces.close()  # the file being read, if any, is closed with its generator
        finally:
            super().close()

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
