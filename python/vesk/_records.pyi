# The native pipeline of the vesk command line (private to the package).
from collections.abc import Callable

from typing_extensions import Buffer

def sort_delimited(
    data: Buffer,
    delimiter: str,
    columns: list[tuple[bool, int]] | list[tuple[bool, int, int]],
    header: bool,
    readers: tuple[
        Callable[[list[str]], list[int] | None],
        Callable[[str], int | float | None],
        Callable[[str], object],
        bool,
    ],
    fd: int,
    on_stage: Callable[[str, int], None],
    parallelism: tuple[int, int],
    limit: int | None = None,
    unique: bool = False,
    /,
) -> int | bytes | None: ...

def sort_json_lines(
    data: Buffer,
    columns: list[tuple[bytes, bool, int]] | list[tuple[bytes, bool, int, int]],
    readers: tuple[Callable[[str], int | float | None], Callable[[str], object], bool],
    fd: int,
    on_stage: Callable[[str, int], None],
    parallelism: tuple[int, int],
    limit: int | None = None,
    unique: bool = False,
    /,
) -> int | bytes | None: ...
