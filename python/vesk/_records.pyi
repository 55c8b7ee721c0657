# The native pipeline of the vesk command line (private to the package).
from collections.abc import Callable

from typing_extensions import Buffer

def sort_delimited(
    data: Buffer,
    delimiter: str,
    columns: list[tuple[bytes, bool, int]],
    fd: int,
    on_stage: Callable[[str], None] | None,
    /,
) -> int | bytes | None: ...
