"""Benchmark of multikeysort against the usual Python ways of sorting dicts.

Everything is measured side by side in one run, and every speed is reported as
a ratio: peer time / multikeysort time (above 1 means multikeysort is faster).

    python bench/bench_multikeysort.py [--quick] [--sizes 1e3,1e4,1e5,1e6]

Four parts:

* Speed: records {"id", "age", "name", "score", "city"} (seeded), sorted by
  ["-age", "name"], ["age"] and ["city", "-score"], on random, already sorted
  and reversed inputs, against the two-pass stable-sort idiom, the tuple-key
  lambda, pandas and polars (when installed) end to end. Before timing, each
  case checks that every peer leaves the same order as the two-pass idiom.
* Comparisons per element: values wrapped in a class that counts its __lt__
  and __gt__ calls, sorted by multikeysort and by list.sort.
* Long texts and many columns: 1 KB texts sharing a 1,000-byte prefix
  against sorted(key=itemgetter), and the key census of 1,000 absent
  column names against that of one.
* Text shapes: one text column shaped like real data (person names with a
  few non-ASCII letters, e-mail addresses, URLs, file paths, product codes,
  ISO dates, UUIDs) sorted by ["t"] against sorted(key=itemgetter("t")), and
  person names by ["-age", "t"] against the two-pass idiom, at 10^5 and 10^6
  rows (10^5 with --quick).
* Peak extra memory per row: a fresh interpreter per case reads its peak RSS
  (getrusage) before and after one call, minus the size of the result list.
  These subprocesses run first, while this process is still small, because a
  child's ru_maxrss starts from its parent's size at fork/exec.

Writes bench/results/multikeysort.md and bench/results/multikeysort.png.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import random
import resource
import string
import subprocess
import sys
import time
import uuid
from datetime import date, timedelta
from operator import itemgetter
from pathlib import Path

from _vesk import multikeysort

HERE = Path(__file__).resolve().parent
RESULTS = HERE / "results"

CITIES = [
    "Amsterdam", "Athens", "Auckland", "Bangkok", "Barcelona", "Beijing", "Berlin",
    "Bogota", "Boston", "Brussels", "Budapest", "Buenos Aires", "Cairo", "Cape Town",
    "Chicago", "Copenhagen", "Dakar", "Delhi", "Dublin", "Helsinki", "Hong Kong",
    "Istanbul", "Jakarta", "Kyiv", "Lagos", "Lima", "Lisbon", "London", "Madrid",
    "Manila", "Melbourne", "Mexico City", "Montreal", "Moscow", "Mumbai", "Nairobi",
    "Oslo", "Paris", "Prague", "Rome", "Santiago", "Seoul", "Singapore", "Stockholm",
    "Sydney", "Taipei", "Tokyo", "Toronto", "Vienna", "Warsaw",
]
assert len(CITIES) == 50

INPUT_ORDERS = ("random", "sorted", "reversed")


def make_records(n: int, seed: int) -> list[dict]:
    rng = random.Random(seed)
    letters = string.ascii_letters
    records = [None] * n
    for i in range(n):
        records[i] = {
            "id": i,
            "age": rng.randint(0, 99),
            "name": "".join(rng.choices(letters, k=8)),
            "score": rng.random(),
            "city": rng.choice(CITIES),
        }
    return records


# --------------------------------------------------------------------------
# Column sets and their pure-Python / dataframe peers.
#
# Each peer takes the list of records and returns the sorted records (the
# dataframe peers return new dicts, so orders are compared by "id").


class ColumnSet:
    def __init__(self, columns, two_pass, two_pass_label, lam, lam_label):
        self.columns = columns
        self.names = [c.lstrip("-") for c in columns]
        self.ascending = [not c.startswith("-") for c in columns]
        self.two_pass = two_pass
        self.two_pass_label = two_pass_label
        self.lam = lam
        self.lam_label = lam_label

    @property
    def title(self):
        return json.dumps(self.columns)


COLUMN_SETS = [
    ColumnSet(
        ["-age", "name"],
        lambda items: sorted(sorted(items, key=itemgetter("name")), key=itemgetter("age"), reverse=True),
        'sorted(sorted(items, key=itemgetter("name")), key=itemgetter("age"), reverse=True)',
        lambda items: sorted(items, key=lambda d: (-d["age"], d["name"])),
        'sorted(items, key=lambda d: (-d["age"], d["name"]))',
    ),
    ColumnSet(
        ["age"],
        lambda items: sorted(items, key=itemgetter("age")),
        'sorted(items, key=itemgetter("age"))',
        lambda items: sorted(items, key=lambda d: d["age"]),
        'sorted(items, key=lambda d: d["age"])',
    ),
    ColumnSet(
        ["city", "-score"],
        lambda items: sorted(sorted(items, key=itemgetter("score"), reverse=True), key=itemgetter("city")),
        'sorted(sorted(items, key=itemgetter("score"), reverse=True), key=itemgetter("city"))',
        lambda items: sorted(items, key=lambda d: (d["city"], -d["score"])),
        'sorted(items, key=lambda d: (d["city"], -d["score"]))',
    ),
]


def load_pandas():
    try:
        import pandas
    except ImportError:
        return None
    return pandas


def load_polars():
    try:
        import polars
    except ImportError:
        return None
    return polars


def pandas_peer(pd, cs: ColumnSet):
    def run(items):
        frame = pd.DataFrame(items)
        return frame.sort_values(cs.names, ascending=cs.ascending, kind="stable").to_dict("records")
    return run


def polars_peer(pl, cs: ColumnSet):
    descending = [not a for a in cs.ascending]

    def run(items):
        frame = pl.from_dicts(items)
        return frame.sort(cs.names, descending=descending, maintain_order=True).to_dicts()
    return run


def peers_for(cs: ColumnSet, pd, pl):
    """(label, function, returns the same dict objects)."""
    peers = [("two-pass", cs.two_pass, True), ("tuple-key lambda", cs.lam, True)]
    if pd is not None:
        peers.append(("pandas", pandas_peer(pd, cs), False))
    if pl is not None:
        peers.append(("polars", polars_peer(pl, cs), False))
    return peers


def timed(fn, items):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        result = fn(items)
        elapsed = time.perf_counter() - start
    finally:
        gc.enable()
    del result
    return elapsed


def repeats_for(n: int, quick: bool, slow: bool) -> int:
    if quick:
        base = 3 if n <= 10_000 else 1
    elif n <= 10_000:
        base = 9
    elif n <= 100_000:
        base = 5
    else:
        base = 3
    if slow:  # the dataframe peers are 10-40x slower: fewer repeats at scale
        base = max(1, base // 2) if n >= 100_000 else base
    return base


def same_order(got, expected, by_identity: bool) -> bool:
    if len(got) != len(expected):
        return False
    if by_identity:
        return all(a is b for a, b in zip(got, expected))
    return [d["id"] for d in got] == [d["id"] for d in expected]


def input_orders(records, cs: ColumnSet):
    ordered = cs.two_pass(records)
    return {"random": records, "sorted": ordered, "reversed": ordered[::-1]}


def run_speed(sizes, quick, seed, pd, pl, log):
    """Returns a list of result dicts, one per (column set, n, input order)."""
    results = []
    for n in sizes:
        records = make_records(n, seed)
        for cs in COLUMN_SETS:
            peers = peers_for(cs, pd, pl)
            for order_name, items in input_orders(records, cs).items():
                expected = cs.two_pass(items)
                mine = multikeysort(items, cs.columns)
                if not same_order(mine, expected, True):
                    raise SystemExit(f"multikeysort differs from the two-pass sort: {cs.title} n={n} {order_name}")
                for label, fn, by_identity in peers:
                    if not same_order(fn(items), expected, by_identity):
                        raise SystemExit(f"peer {label} differs from the two-pass sort: {cs.title} n={n} {order_name}")
                del expected, mine

                best = {"multikeysort": float("inf")}
                best.update({label: float("inf") for label, _, _ in peers})
                mks = lambda xs: multikeysort(xs, cs.columns)  # noqa: E731
                fast_reps = repeats_for(n, quick, slow=False)
                slow_reps = repeats_for(n, quick, slow=True)
                # Interleaved, so that drift in machine speed hits every contender alike.
                for rep in range(fast_reps):
                    best["multikeysort"] = min(best["multikeysort"], timed(mks, items))
                    for label, fn, _ in peers:
                        if label in ("pandas", "polars") and rep >= slow_reps:
                            continue
                        best[label] = min(best[label], timed(fn, items))
                row = {"columns": cs.columns, "n": n, "input": order_name, "seconds": best}
                results.append(row)
                log(format_speed_line(row))
        del records
        gc.collect()
    return results


def format_speed_line(row):
    best = row["seconds"]
    base = best["multikeysort"]
    parts = [f"mks {base * 1e3:9.2f} ms"]
    for label, t in best.items():
        if label != "multikeysort":
            parts.append(f"{label} {t / base:6.2f}x")
    return f"{json.dumps(row['columns']):20} n={row['n']:<8} {row['input']:9} " + "  ".join(parts)


# --------------------------------------------------------------------------
# Comparisons per element.


class Counted:
    """A value whose ordering methods count their calls."""

    __slots__ = ("value",)
    lt_calls = 0
    gt_calls = 0

    def __init__(self, value):
        self.value = value

    def __lt__(self, other):
        Counted.lt_calls += 1
        return self.value < other.value

    def __gt__(self, other):
        Counted.gt_calls += 1
        return self.value > other.value


def count_keys(kind: str, n: int, rng: random.Random) -> list[int]:
    if kind == "random":
        keys = list(range(n))
        rng.shuffle(keys)
    elif kind == "sorted":
        keys = list(range(n))
    elif kind == "reversed":  # strictly descending
        keys = list(range(n - 1, -1, -1))
    elif kind == "10 distinct":
        keys = [rng.randrange(10) for _ in range(n)]
    else:
        raise ValueError(kind)
    return keys


def run_counts(sizes, seed, log):
    results = []
    for kind in ("random", "sorted", "reversed", "10 distinct"):
        for n in sizes:
            keys = count_keys(kind, n, random.Random(seed + n))

            cells = [Counted(k) for k in keys]
            expected = sorted(range(n), key=keys.__getitem__)  # the stable order of positions
            Counted.lt_calls = Counted.gt_calls = 0
            cells.sort()
            list_lt = Counted.lt_calls

            items = [{"k": Counted(k), "pos": pos} for pos, k in enumerate(keys)]
            Counted.lt_calls = Counted.gt_calls = 0
            out = multikeysort(items, ["k"])
            mks_lt, mks_gt = Counted.lt_calls, Counted.gt_calls
            if [d["pos"] for d in out] != expected:
                raise SystemExit(f"multikeysort left an unstable order: counts {kind} n={n}")
            row = {"data": kind, "n": n, "list_lt": list_lt, "mks_lt": mks_lt, "mks_total": mks_lt + mks_gt}
            results.append(row)
            log(f"counts {kind:11} n={n:<7} list.sort __lt__ {list_lt / n:6.3f}/elt  "
                f"multikeysort __lt__ {mks_lt / n:6.3f}/elt (ratio {mks_lt / list_lt:6.4f}), "
                f"__lt__+__gt__ {(mks_lt + mks_gt) / n:6.3f}/elt")
    return results


# --------------------------------------------------------------------------
# Peak extra memory, one fresh interpreter per case.

MEMORY_CASES = {
    # name: (description, columns)
    "mks int+text": ("multikeysort, small int + 8-letter text", ["a", "b"]),
    "mks -int+text": ("multikeysort, descending small int + 8-letter text", ["-a", "b"]),
    "mks int": ("multikeysort, small int only", ["a"]),
    "two-pass int+text": ("two-pass sorted() idiom, same data (for reference)", None),
    "mks 1 KB text": ("multikeysort, 1 KB texts sharing a 1,000-byte prefix", ["t"]),
    "itemgetter 1 KB text": ("sorted(key=itemgetter(\"t\")), same data (for reference)", None),
    "mks file paths": ("multikeysort, file paths (runs tied on the key, sorted by later bytes)", ["t"]),
}

LONG_PREFIX = "p" * 1000


def long_text(rng):
    return LONG_PREFIX + "".join(rng.choices(string.ascii_lowercase, k=24))


def vm_status(field: str) -> int:
    """A /proc/self/status field in KiB (0 where there is no /proc)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory_child(case: str, n: int, seed: int) -> None:
    rng = random.Random(seed)
    letters = string.ascii_lowercase
    items = [None] * n
    texts = "1 KB" in case
    for i in range(n):
        if "paths" in case:
            items[i] = {"t": file_path(rng)}
        elif texts:
            items[i] = {"t": long_text(rng)}
        else:
            items[i] = {"a": rng.randint(0, 99), "b": "".join(rng.choices(letters, k=8))}
    gc.collect()
    gc.disable()
    columns = MEMORY_CASES[case][1]
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB on Linux
    rss_before = vm_status("VmRSS")
    if columns is None and texts:
        result = sorted(items, key=itemgetter("t"))
    elif columns is None:
        result = sorted(sorted(items, key=itemgetter("b")), key=itemgetter("a"))
    else:
        result = multikeysort(items, columns)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({
        "case": case, "n": n,
        "maxrss_before_kib": before, "maxrss_after_kib": after,
        "rss_before_kib": rss_before, "result_bytes": sys.getsizeof(result),
    }))


def run_memory(n, seed, log):
    results = []
    for case in MEMORY_CASES:
        out = subprocess.run(
            [sys.executable, __file__, "--memory-child", case, "--memory-n", str(n), "--seed", str(seed)],
            capture_output=True, text=True, check=True,
        )
        row = json.loads(out.stdout.strip().splitlines()[-1])
        extra = (row["maxrss_after_kib"] - row["maxrss_before_kib"]) * 1024 - row["result_bytes"]
        row["extra_bytes_per_row"] = extra / n
        # A peak left over from building the data would hide part of the call's own peak.
        row["slack_kib"] = row["maxrss_before_kib"] - row["rss_before_kib"]
        results.append(row)
        log(f"memory {case:18} n={n}: {row['extra_bytes_per_row']:7.1f} bytes/row extra "
            f"(peak before {row['maxrss_before_kib']} KiB, after {row['maxrss_after_kib']} KiB, "
            f"result list {row['result_bytes']} B, slack {row['slack_kib']} KiB)")
    return results


# --------------------------------------------------------------------------
# Edge cases of scale: long texts sharing a prefix, and many absent columns.


def best_of(fn, items, repeats):
    return min(timed(fn, items) for _ in range(repeats))


def run_edges(n, seed, log):
    rng = random.Random(seed)
    results = []
    items = [{"t": long_text(rng)} for _ in range(n)]
    assert multikeysort(items, "t") == sorted(items, key=itemgetter("t"))
    ours = best_of(lambda rows: multikeysort(rows, "t"), items, 3)
    peer = best_of(lambda rows: sorted(rows, key=itemgetter("t")), items, 3)
    results.append({"case": "long texts", "n": n, "ours": ours, "peer": peer, "ratio": peer / ours,
                    "peer_label": 'sorted(items, key=itemgetter("t"))'})
    log(f"long texts n={n}: multikeysort {ours * 1e3:.0f} ms, itemgetter {peer * 1e3:.0f} ms, {peer / ours:.2f}x")
    del items

    items = [{f"k{j}": rng.randint(0, 99) for j in range(10)} for _ in range(n)]
    one = ["k0", "absent"]
    many = ["k0"] + [f"absent{j}" for j in range(1000)]
    # Every column name is looked for in every dict when one of them is absent.
    t_one = best_of(lambda rows: multikeysort(rows, one), items, 3)
    t_many = best_of(lambda rows: multikeysort(rows, many), items, 3)
    results.append({"case": "census", "n": n, "ours": t_many, "peer": t_one, "ratio": t_many / t_one,
                    "peer_label": "the same call with 1 absent column name"})
    log(f"census n={n}: 1 absent name {t_one * 1e3:.0f} ms, 1,000 absent names {t_many * 1e3:.0f} ms")
    return results


# --------------------------------------------------------------------------
# Text shaped like real data: groups of texts share prefixes far longer than
# the prefix the whole column shares (a first name, a user part, a directory).

FIRST_NAMES = [
    "James", "Mary", "John", "Patricia", "Robert", "Jennifer", "Michael", "Linda", "William",
    "Elizabeth", "David", "Barbara", "Richard", "Susan", "Joseph", "Jessica", "Thomas", "Sarah",
    "Charles", "Karen", "Christopher", "Nancy", "Daniel", "Lisa", "Matthew", "Betty", "Anthony",
    "Margaret", "Mark", "Sandra",
]
LAST_NAMES = [
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis", "Rodriguez",
    "Martinez", "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson", "Thomas", "Taylor", "Moore",
    "Jackson", "Martin", "Lee", "Perez", "Thompson", "White", "Harris", "Sanchez", "Clark",
    "Ramirez", "Lewis", "Robinson",
]
# One name in 30 or so is written with letters beyond ASCII.
FOREIGN_FIRST = ["Zoë", "Łukasz", "Jörg", "Søren", "Chloé", "José"]
FOREIGN_LAST = ["Müller", "Nowak", "Øster", "Çelik"]


def person_name(rng):
    first = rng.choice(FOREIGN_FIRST) if rng.random() < 0.03 else rng.choice(FIRST_NAMES)
    last = rng.choice(FOREIGN_LAST) if rng.random() < 0.03 else rng.choice(LAST_NAMES)
    return f"{first} {last} {rng.randint(1, 999)}"


def email_address(rng):
    domain = rng.choice(["example.org", "example.com", "mail.net"])
    return f"{rng.choice(FIRST_NAMES).lower()}.{rng.choice(LAST_NAMES).lower()}{rng.randint(1, 99)}@{domain}"


def url(rng):
    section = rng.choice(["report", "docs", "blog", "shop"])
    kind = rng.choice(["draft", "final", "2024", "archive"])
    return f"https://www.example.com/{section}/{kind}/{rng.randint(1, 999999)}"


def file_path(rng):
    user = rng.choice(["user", "alice", "bob"])
    folder = rng.choice(["notes", "code", "photos", "data"])
    return f"/home/{user}/projects/{folder}/scan_{rng.randint(1, 9999)}.txt"


def product_code(rng):
    return f"SKU-{rng.randint(0, 999999):06d}"


def iso_date(rng):
    return (date(2000, 1, 1) + timedelta(days=rng.randint(0, 9000))).isoformat()


def uuid_text(rng):
    return str(uuid.UUID(int=rng.getrandbits(128)))


TEXT_SHAPES = {
    "person names": (person_name, "James Smith 123 (a few Zoë, Łukasz, Müller)"),
    "e-mail addresses": (email_address, "mary.jones12@example.org"),
    "URLs": (url, "https://www.example.com/report/draft/123456"),
    "file paths": (file_path, "/home/user/projects/notes/scan_1234.txt"),
    "product codes": (product_code, "SKU-000123"),
    "ISO dates": (iso_date, "2013-07-21"),
    "UUIDs": (uuid_text, "1b4e28ba-2fa1-11d2-883f-0016d3cca427"),
}


def run_shapes(sizes, quick, seed, log):
    """One row per (shape, columns, n): multikeysort against the idiom a user
    would write, interleaved, best of the repeats."""
    results = []
    by_text = ("itemgetter", lambda rows: sorted(rows, key=itemgetter("t")))
    by_age_then_text = ("two-pass", lambda rows: sorted(sorted(rows, key=itemgetter("t")),
                                                         key=itemgetter("age"), reverse=True))
    for n in sizes:
        for shape, (make, _) in TEXT_SHAPES.items():
            rng = random.Random(seed)
            rows = [{"t": make(rng), "age": rng.randint(0, 99)} for _ in range(n)]
            cases = [(["t"], *by_text)]
            if shape == "person names":
                cases.append((["-age", "t"], *by_age_then_text))
            for columns, peer_label, peer in cases:
                if not same_order(multikeysort(rows, columns), peer(rows), True):
                    raise SystemExit(f"multikeysort differs from {peer_label}: {shape} {columns} n={n}")
                ours = theirs = float("inf")
                for _ in range(repeats_for(n, quick, slow=False)):
                    ours = min(ours, timed(lambda xs: multikeysort(xs, columns), rows))
                    theirs = min(theirs, timed(peer, rows))
                row = {"shape": shape, "columns": columns, "n": n, "ours": ours, "peer": theirs,
                       "peer_label": peer_label, "ratio": theirs / ours}
                results.append(row)
                log(f"shape {shape:16} {json.dumps(columns):14} n={n:<8} multikeysort {ours * 1e3:8.1f} ms  "
                    f"{peer_label} {theirs * 1e3:8.1f} ms  {row['ratio']:5.2f}x")
            del rows
            gc.collect()
    return results


# --------------------------------------------------------------------------
# Report.


def ratio(row, peer):
    t = row["seconds"].get(peer)
    return None if t is None else t / row["seconds"]["multikeysort"]


def fmt_ratio(r):
    return "–" if r is None else f"{r:.2f}x"


def fmt_ms(t):
    return f"{t * 1e3:.3f}" if t < 0.01 else f"{t * 1e3:.1f}"


def check_targets(speed, counts, memory, edges, shapes=()):
    """(target, measured, met) triples."""
    out = []
    for n in sorted({r["n"] for r in shapes}):
        by_text = [r for r in shapes if r["n"] == n and r["columns"] == ["t"]]
        if by_text:
            worst = min(by_text, key=lambda r: r["ratio"])
            detail = ", ".join(f"{r['shape']}: {r['ratio']:.2f}x" for r in by_text)
            out.append((f'every text shape >= 1.5x vs sorted(key=itemgetter("t")) at n={n:g}',
                        f"worst {worst['ratio']:.2f}x ({worst['shape']}); {detail}", worst["ratio"] >= 1.5))
        for r in shapes:
            if r["n"] == n and r["columns"] == ["-age", "t"]:
                out.append((f'["-age","t"] on {r["shape"]} >= 4x vs two-pass at n={n:g}',
                            f"{r['ratio']:.2f}x", r["ratio"] >= 4.0))

    def rows(columns, **match):
        return [r for r in speed if r["columns"] == columns and all(r[k] == v for k, v in match.items())]

    def ratio_target(text, columns, peer, limit, n=None):
        sel = rows(columns, **({"n": n} if n is not None else {}))
        vals = [(r, ratio(r, peer)) for r in sel if ratio(r, peer) is not None]
        if not vals:
            return
        worst_row, worst = min(vals, key=lambda p: p[1])
        detail = ", ".join(f"{r['input']} n={r['n']:g}: {v:.2f}x" for r, v in vals)
        out.append((text, f"worst {worst:.2f}x ({worst_row['input']}, n={worst_row['n']:g}); {detail}", worst >= limit))

    ratio_target('["-age","name"] >= 4x vs two-pass at n=1e5', ["-age", "name"], "two-pass", 4.0, n=100_000)
    ratio_target('["-age","name"] >= 3x vs two-pass at n=1e6', ["-age", "name"], "two-pass", 3.0, n=1_000_000)
    ratio_target('["-age","name"] >= 8x vs tuple-key lambda', ["-age", "name"], "tuple-key lambda", 8.0)
    ratio_target('["-age","name"] >= 15x vs pandas end to end', ["-age", "name"], "pandas", 15.0)
    ratio_target('["age"] >= 1.5x vs sorted(key=itemgetter("age")) at every n', ["age"], "two-pass", 1.5)

    rnd = [c for c in counts if c["data"] == "random"]
    if rnd:
        devs = [(c, c["mks_lt"] / c["list_lt"] - 1) for c in rnd]
        worst = max(devs, key=lambda p: abs(p[1]))
        detail = ", ".join(f"n={c['n']:g}: {d:+.2%}" for c, d in devs)
        out.append(("comparisons within 3% of list.sort on random data", detail, abs(worst[1]) <= 0.03))
    strict = [c for c in counts if c["data"] in ("sorted", "reversed") and c["n"] > 20]
    if strict:
        detail = ", ".join(f"{c['data']} n={c['n']:g}: {c['mks_lt']} (n-1 = {c['n'] - 1})" for c in strict)
        out.append(("exactly n-1 comparisons on sorted / strictly reversed input",
                    detail, all(c["mks_lt"] == c["n"] - 1 for c in strict)))
    mem = [m for m in memory if m["case"].startswith("mks") and "text" in m["case"]]
    if mem:
        detail = ", ".join(f"{m['case']}: {m['extra_bytes_per_row']:.1f} B/row" for m in mem)
        out.append(("peak extra memory <= 64 bytes per row (short and 1 KB texts, n=%g)" % mem[0]["n"],
                    detail, all(m["extra_bytes_per_row"] <= 64 for m in mem)))
    for e in edges:
        if e["case"] == "long texts":
            out.append((f"1 KB texts sharing a prefix >= 1x vs sorted(key=itemgetter) at n={e['n']:g}",
                        f"{e['ratio']:.2f}x", e["ratio"] >= 1.0))
        elif e["case"] == "census":
            out.append((f"key census of 1,000 absent column names costs as much as of 1 (n={e['n']:g})",
                        f"{e['ratio']:.2f}x the time of 1 absent name", e["ratio"] <= 1.15))
    return out


def environment(pd, pl):
    parts = [f"CPython {platform.python_version()}", platform.machine()]
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    parts.append(line.split(":", 1)[1].strip())
                    break
    except OSError:
        pass
    parts.append(f"{os.cpu_count()} cpus")
    if pd is not None:
        parts.append(f"pandas {pd.__version__}")
    if pl is not None:
        parts.append(f"polars {pl.__version__}")
    return ", ".join(parts)


def write_markdown(path, args, env, speed, counts, memory, edges, targets, peer_labels, elapsed, shapes=()):
    lines = ["# multikeysort benchmark", ""]
    command = " ".join(["python bench/bench_multikeysort.py", *args])
    lines.append(f"Command: `{command}` (CPython 3.10 is the interpreter of record).")
    lines.append("")
    lines.append(f"Machine: {env}. Run took {elapsed:.0f} s.")
    lines.append("")
    lines.append("Ratios are peer time / multikeysort time, best of several interleaved repeats, "
                 "measured side by side in one run; above 1 means multikeysort is faster. "
                 "Data: `{\"id\": i, \"age\": randint(0, 99), \"name\": 8 random letters, "
                 "\"score\": random(), \"city\": one of 50}`, seeded. \"sorted\" and \"reversed\" inputs "
                 "are the sorted order for that column set and its reverse. "
                 "Each case first checks that every peer leaves the order of the two-pass stable sort.")
    lines.append("")

    lines.append("## Targets")
    lines.append("")
    lines.append("| target | measured | met |")
    lines.append("| --- | --- | --- |")
    for text, measured, met in targets:
        lines.append(f"| {text} | {measured} | {'yes' if met else '**no**'} |")
    lines.append("")

    for cs in COLUMN_SETS:
        sel = [r for r in speed if r["columns"] == cs.columns]
        if not sel:
            continue
        labels = [p for p in peer_labels if any(p in r["seconds"] for r in sel)]
        lines.append(f"## Speed: `{cs.title}`")
        lines.append("")
        lines.append(f"two-pass: `{cs.two_pass_label}`; tuple-key lambda: `{cs.lam_label}`; "
                     "pandas: `DataFrame(items).sort_values(..., kind=\"stable\").to_dict(\"records\")`; "
                     "polars: `from_dicts(items).sort(..., maintain_order=True).to_dicts()`.")
        lines.append("")
        head = "| n | input | multikeysort ms | " + " | ".join(f"{p} ms" for p in labels) + " | " + \
            " | ".join(f"vs {p}" for p in labels) + " |"
        lines.append(head)
        lines.append("| " + " | ".join(["---:"] * (3 + 2 * len(labels))) + " |")
        for r in sel:
            cells = [f"{r['n']:,}", r["input"], fmt_ms(r["seconds"]["multikeysort"])]
            cells += [fmt_ms(r["seconds"][p]) if p in r["seconds"] else "–" for p in labels]
            cells += [fmt_ratio(ratio(r, p)) for p in labels]
            lines.append("| " + " | ".join(cells) + " |")
        lines.append("")

    if counts:
        lines.append("## Comparisons per element")
        lines.append("")
        lines.append("Values wrapped in a class whose `__lt__` and `__gt__` count their calls (object cells). "
                     "multikeysort asks `__lt__` first and `__gt__` only when that answered false, so its "
                     "`__lt__` count is its number of comparisons.")
        lines.append("")
        lines.append("| data | n | list.sort `__lt__`/n | multikeysort `__lt__`/n | multikeysort / list.sort "
                     "| multikeysort `__lt__`+`__gt__`/n | multikeysort `__lt__` total |")
        lines.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
        for c in counts:
            n = c["n"]
            lines.append(f"| {c['data']} | {n:,} | {c['list_lt'] / n:.3f} | {c['mks_lt'] / n:.3f} | "
                         f"{c['mks_lt'] / c['list_lt']:.4f} | {c['mks_total'] / n:.3f} | {c['mks_lt']:,} |")
        lines.append("")

    if memory:
        lines.append("## Peak extra memory")
        lines.append("")
        lines.append("A fresh interpreter per case: `getrusage(RUSAGE_SELF).ru_maxrss` before and after one call, "
                     "minus `sys.getsizeof` of the result list, divided by n. Data: `{\"a\": randint(0, 99), "
                     "\"b\": 8 random letters}`. \"slack\" is how far the peak before the call stood above the "
                     "resident size then (a large slack could hide part of the call's peak).")
        lines.append("")
        lines.append("| case | n | extra bytes per row | peak before KiB | peak after KiB | result list B | slack KiB |")
        lines.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
        for m in memory:
            lines.append(f"| {MEMORY_CASES[m['case']][0]} | {m['n']:,} | {m['extra_bytes_per_row']:.1f} | "
                         f"{m['maxrss_before_kib']:,} | {m['maxrss_after_kib']:,} | {m['result_bytes']:,} | "
                         f"{m['slack_kib']:,} |")
        lines.append("")

    if shapes:
        lines.append("## Text shapes")
        lines.append("")
        lines.append("One text column `t` shaped like real data (and `age`: `randint(0, 99)`), seeded; "
                     "`[\"t\"]` against `sorted(items, key=itemgetter(\"t\"))`, `[\"-age\", \"t\"]` "
                     "against the two-pass idiom. Examples of each shape: "
                     + "; ".join(f"{name}: `{example}`" for name, (_, example) in TEXT_SHAPES.items()) + ".")
        lines.append("")
        lines.append("| texts | columns | n | multikeysort ms | peer | peer ms | ratio |")
        lines.append("| --- | --- | ---: | ---: | --- | ---: | ---: |")
        for r in shapes:
            lines.append(f"| {r['shape']} | `{json.dumps(r['columns'])}` | {r['n']:,} | {fmt_ms(r['ours'])} | "
                         f"{r['peer_label']} | {fmt_ms(r['peer'])} | {r['ratio']:.2f}x |")
        lines.append("")

    if edges:
        lines.append("## Long texts and many columns")
        lines.append("")
        lines.append("Long texts: `{\"t\": 1,000 \"p\" + 24 random letters}` sorted by `\"t\"`. "
                     "Census: dicts of 10 keys `k0`..`k9` sorted by `k0` and absent column names, which "
                     "make every dict's keys be looked at.")
        lines.append("")
        lines.append("| case | n | multikeysort ms | peer | peer ms | ratio |")
        lines.append("| --- | ---: | ---: | --- | ---: | ---: |")
        for e in edges:
            lines.append(f"| {e['case']} | {e['n']:,} | {fmt_ms(e['ours'])} | {e['peer_label']} | "
                         f"{fmt_ms(e['peer'])} | {e['ratio']:.2f} |")
        lines.append("")

    lines.append("![speed-up ratios](multikeysort.png)")
    lines.append("")
    path.write_text("\n".join(lines))


def write_plot(path, speed, peer_labels):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no plot", file=sys.stderr)
        return
    colours = {"two-pass": "tab:blue", "tuple-key lambda": "tab:orange", "pandas": "tab:green",
               "polars": "tab:purple"}
    styles = {"random": "-", "sorted": "--", "reversed": ":"}
    fig, axes = plt.subplots(1, len(COLUMN_SETS), figsize=(5.2 * len(COLUMN_SETS), 4.6), sharey=True)
    for ax, cs in zip(axes, COLUMN_SETS):
        for peer in peer_labels:
            for order in INPUT_ORDERS:
                sel = [r for r in speed if r["columns"] == cs.columns and r["input"] == order
                       and peer in r["seconds"]]
                if not sel:
                    continue
                ax.plot([r["n"] for r in sel], [ratio(r, peer) for r in sel], styles[order],
                        color=colours.get(peer), marker="o", markersize=3,
                        label=f"{peer} ({order})")
        ax.axhline(1.0, color="black", linewidth=0.8)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(f"columns {cs.title}")
        ax.set_xlabel("n (rows)")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("speed-up: peer time / multikeysort time")
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=4, fontsize=8, frameon=False)
    fig.suptitle(f"multikeysort speed-up, CPython {platform.python_version()}")
    fig.tight_layout(rect=(0, 0.12, 1, 0.95))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def parse_sizes(text):
    return [int(float(part)) for part in text.split(",") if part.strip()]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a run of under a minute (smaller n, fewer repeats)")
    parser.add_argument("--sizes", help="comma-separated row counts, e.g. 1e3,1e4,1e5,1e6")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--skip", default="", help="comma-separated parts to skip: speed,counts,memory,edges,shapes")
    parser.add_argument("--shape-sizes", help="row counts of the text shapes (default 1e5,1e6; 1e5 with --quick)")
    parser.add_argument("--out", type=Path, help="directory for multikeysort.md and .png "
                        "(default bench/results, or build/bench-quick with --quick)")
    parser.add_argument("--memory-child", help=argparse.SUPPRESS)
    parser.add_argument("--memory-n", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    if args.memory_child:
        memory_child(args.memory_child, args.memory_n, args.seed)
        return

    sizes = parse_sizes(args.sizes) if args.sizes else ([1_000, 10_000, 100_000] if args.quick
                                                        else [1_000, 10_000, 100_000, 1_000_000])
    count_sizes = [n for n in (1_000, 10_000, 100_000) if not args.quick or n <= 10_000]
    memory_n = 100_000 if args.quick else 1_000_000
    skip = {s.strip() for s in args.skip.split(",") if s.strip()}

    def log(line):
        print(line, flush=True)

    start = time.perf_counter()
    memory = [] if "memory" in skip else run_memory(memory_n, args.seed, log)
    counts = [] if "counts" in skip else run_counts(count_sizes, args.seed, log)
    edges = [] if "edges" in skip else run_edges(memory_n, args.seed, log)
    shape_sizes = parse_sizes(args.shape_sizes) if args.shape_sizes else \
        ([100_000] if args.quick else [100_000, 1_000_000])
    shapes = [] if "shapes" in skip else run_shapes(shape_sizes, args.quick, args.seed, log)
    pd = load_pandas()
    pl = load_polars()
    if pl is None:
        log("polars is not installed: skipped")
    if pd is None:
        log("pandas is not installed: skipped")
    speed = [] if "speed" in skip else run_speed(sizes, args.quick, args.seed, pd, pl, log)
    elapsed = time.perf_counter() - start

    peer_labels = ["two-pass", "tuple-key lambda", "pandas", "polars"]
    targets = check_targets(speed, counts, memory, edges, shapes)
    log("")
    for text, measured, met in targets:
        log(f"[{'met ' if met else 'MISS'}] {text}: {measured}")

    if args.out is None:
        args.out = RESULTS if not args.quick else HERE.parent / "build" / "bench-quick"
    args.out.mkdir(parents=True, exist_ok=True)
    shown_args = sys.argv[1:] if argv is None else argv
    write_markdown(args.out / "multikeysort.md", shown_args, environment(pd, pl), speed, counts, memory,
                   edges, targets, peer_labels, elapsed, shapes)
    if speed:
        write_plot(args.out / "multikeysort.png", speed, peer_labels)
    log(f"wrote {args.out / 'multikeysort.md'} ({elapsed:.0f} s)")


if __name__ == "__main__":
    main()
