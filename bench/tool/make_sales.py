"""Generate the benchmark's sales files: CSV and JSON Lines, the same records.

    python bench/tool/make_sales.py ROWS OUT_PREFIX   # writes OUT_PREFIX.csv and OUT_PREFIX.jsonl

Columns: name (text, many repeats), region (few values), units (integers,
some written "1,200"), revenue (money written "$1,234.56", some missing),
date, notes (quoted text with commas). Deterministic for a given ROWS.
"""

from __future__ import annotations

import json
import random
import sys

REGIONS = ["North", "South", "East", "West", "Central", "Overseas"]
WORDS = ["Acme", "Birch", "Cobalt", "Delta", "Echo", "Fable", "Gamma", "Harbor", "Iris", "Juno"]
SUFFIXES = ["Corp", "Ltd", "& Sons", "Foods", "Labs", "Trading", "Group"]


def main() -> None:
    rows = int(sys.argv[1])
    prefix = sys.argv[2]
    rng = random.Random(rows)
    with open(prefix + ".csv", "w", newline="") as csv_out, open(prefix + ".jsonl", "w") as json_out:
        csv_out.write("name,region,units,revenue,date,notes\n")
        for i in range(rows):
            name = f"{rng.choice(WORDS)} {rng.choice(SUFFIXES)} {rng.randrange(5000)}"
            region = rng.choice(REGIONS)
            units = rng.randrange(1, 50_000)
            cents = rng.randrange(0, 500_000_000)
            missing = rng.random() < 0.01
            revenue = "" if missing else f"${cents // 100:,}.{cents % 100:02d}"
            date = f"2024-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}"
            notes = f"order {i}, batch {rng.randrange(100)}"
            units_text = f'"{units:,}"' if units >= 1000 else str(units)
            revenue_text = f'"{revenue}"' if "," in revenue else revenue
            csv_out.write(f'{name},{region},{units_text},{revenue_text},{date},"{notes}"\n')
            record = {
                "name": name,
                "region": region,
                "units": units,
                "revenue": None if missing else revenue,
                "date": date,
                "notes": notes,
            }
            json_out.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    main()
