"""A short tour of _vesk."""

import _vesk

for text in ["1,200m", "$1,234.56", "(1)", "12%", "n/a", "100.0"]:
    print(f"parse({text!r:14}) -> {_vesk.parse(text)!r}")

people = [
    {"name": "Ada", "age": 36, "city": "London"},
    {"name": "Grace", "age": 45, "city": "New York"},
    {"name": "Alan", "age": 41},
    {"name": "Linus", "age": 36, "city": "Helsinki"},
]
print("\nmultikeysort(people, ['-age', 'name']):")
for person in _vesk.multikeysort(people, ["-age", "name"]):
    print("   ", person)

_vesk.multikeysort(people, ["city"], inplace=True)
print("\nsorted in place by 'city' (no city sorts first):")
for person in people:
    print("   ", person)
