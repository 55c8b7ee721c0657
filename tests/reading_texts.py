"""Generators of the texts a column may hold, for the differential tests of
the native reader against the reading rules in ``vesk.reading``.

Each generator builds a text from the pieces the rules are made of (signs,
currencies, digit groups, fractions, exponents, units; weekdays, month
names, days, years, times, zones) and then, some of the time, damages it:
a piece left out, doubled or put in the wrong place, a character replaced.
So the texts lie on both sides of every rule, and near its edges.
"""

from __future__ import annotations

import random
import string

from vesk.reading import CURRENCY_CODES, CURRENCY_SIGNS, MONTHS, UNIT_MARKS, WEEKDAYS

SPACES = [" ", "  ", "\t", "\u00a0", "\u2009", "\u202f", "\u3000", "\u2028", "\x1c", "\n"]
SIGNS = ["-", "+", "\u2212"]
SEPARATORS = [",", "'", "\u2019", " ", "\u00a0", "\u2009", "\u202f", "_", ".", ";"]
LETTERS = "abcxyzKMGTPEkmgsIVXLCD"
# Letters and non-letters beyond ASCII: Latin, Greek, Cyrillic, CJK, Arabic,
# letters that case-fold to ASCII (long s, Kelvin sign, sharp s, ligatures),
# combining marks, digits of other scripts, symbols.
OTHER_CHARACTERS = "éßſKﬅﬀΩλжд米円ع\u0301٣①™€£¥₹₿¢₩µ°%‰‱′″²³·…—–"
UNIT_WORDS = [
    "kg", "g", "m", "km", "mi", "ft", "sq", "USD", "EUR", "pcs", "x", "h", "min", "s", "mph",
    "K", "°C", "°F", "m/s²", "km/h", "N·m", "sq. ft", "sq.ft.", "3rd", "st", "nd", "th",
    "a.m.", "p.m.", "am", "pm", "AM", "P.M", "may", "May", "MARCH", "Sept.", "jan", "ſep", "auguﬅ",
    "e", "E", "e+", "€", "$", "%", "''", '"', "kB", "µs", "m²", "ft³", "a m",
]  # fmt: skip
MONTH_NAMES = sorted(MONTHS) + ["Janu", "Mayo", "Sep.", "SEPT", "Febr", "Jun.", "xyz"]
WEEKDAY_NAMES = sorted(WEEKDAYS) + ["Satur", "Mond", "Foo", "THU"]
ZONES = ["Z", "UTC", "GMT", "+01:00", "-0530", "+01", "\u221205:00", "+2400", "-23:59", "+0160", "+1", "z", "utc", "EST"]


def _digits(rng: random.Random) -> str:
    length = rng.choice([1, 1, 2, 3, 4, 6, 9, 15, 18, 19, 19, 20, 21, 25, 40, 330])
    first = rng.choice("0123456789" if rng.random() < 0.3 else "123456789")
    return first + "".join(rng.choice(string.digits) for _ in range(length - 1))


def _boundary_integer(rng: random.Random) -> str:
    value = rng.choice([2**53, 2**53 + 1, 2**63 - 1, 2**63, 2**63 + 1, 2**64 - 1, 10**19 - 1, 10**19, 10**19 + 1])
    return str(value + rng.randint(-3, 3))


def _grouped(rng: random.Random, digits: str) -> str:
    separator = rng.choice(SEPARATORS)
    if rng.random() < 0.2:  # the lakh grouping
        head, tail = digits[:-3], digits[-3:]
        pairs = []
        while len(head) > 2:
            pairs.insert(0, head[-2:])
            head = head[:-2]
        return ",".join([head, *pairs, tail]) if head else ",".join([*pairs, tail])
    groups = []
    while len(digits) > 3:
        groups.insert(0, digits[-3:])
        digits = digits[:-3]
    groups.insert(0, digits)
    text = separator.join(groups)
    if rng.random() < 0.1 and len(groups) > 1:  # a group of the wrong size
        at = rng.randrange(len(text))
        text = text[:at] + rng.choice(string.digits) + text[at:]
    return text


def _unit(rng: random.Random) -> str:
    if rng.random() < 0.2:
        return "".join(rng.choice(OTHER_CHARACTERS + LETTERS + UNIT_MARKS + " /.·") for _ in range(rng.randint(1, 5)))
    parts = [rng.choice(UNIT_WORDS) for _ in range(rng.choice([1, 1, 1, 2, 3]))]
    return "".join(part + rng.choice([" ", "/", ".", "·", ". ", "  ", ""]) for part in parts[:-1]) + parts[-1]


def number_text(rng: random.Random) -> str:
    """A number as a person may write it, or something near one."""
    if rng.random() < 0.1:
        text = _boundary_integer(rng)
    else:
        digits = _digits(rng)
        text = _grouped(rng, digits) if rng.random() < 0.35 else digits
    if rng.random() < 0.35:
        text += "." + (_digits(rng) if rng.random() < 0.8 else "")
    if rng.random() < 0.05:
        text = "." + _digits(rng)
    if rng.random() < 0.25:
        exponent = rng.choice(["0", "5", "05", "308", "309", "-324", "-325", "400", "-400", "99999999999999999999", "-0", "+7"])
        text += rng.choice("eE") + exponent
    if rng.random() < 0.3:
        text += rng.choice(["", " ", "  ", "\u00a0"]) + _unit(rng)
    before = ""
    if rng.random() < 0.3:
        before = rng.choice([
            rng.choice(CURRENCY_SIGNS),
            rng.choice(sorted(CURRENCY_CODES)) + rng.choice(["", " ", ".", ". "]),
            "US$", "C$", "ABCD$", "A$", "Rs.", "Rs", "usd ", "Usd", "CR", "Apollo ", "#", "0x",
        ])
    if rng.random() < 0.25:
        sign = rng.choice(SIGNS)
        before = sign + before if rng.random() < 0.6 else before + sign
    text = before + text
    if rng.random() < 0.12:
        text = rng.choice(["(", "", "(("]) + text + rng.choice([")", "", "))", ")%", "%)"])
    if rng.random() < 0.15:
        text = _damaged(rng, text)
    if rng.random() < 0.2:
        text = rng.choice(SPACES) + text + rng.choice(SPACES)
    return text


# Words after a number that the short reading path of the commonest forms
# must take or leave exactly as the rules do: month names and am/pm in any
# case (no quantity), words that only start or end like one, words past the
# longest month name, the marks, letters that case-fold to ASCII.
UNIT_EDGE_WORDS = [
    "mi", "kg", "km", "m", "x", "e", "E", "USD", "%", "'", '"', "ft'", "mph", "miles",
    "kilometers", "september", "September", "SEPTEMBERS", "septembe", "may", "MAY", "Mayo", "mar", "Mar",
    "jun", "JUNE", "junes", "sept", "Sep", "dec", "December", "decembers", "am", "AM", "aM", "pm", "Pm",
    "p", "a", "amp", "pm'", "'pm", "a%", "ma'y", "ap", "ſep", "ﬅ", "Kelvin", "kg.", "sq ft", "m/s", "mi2",
]  # fmt: skip
BETWEEN = ["", " ", " ", "  ", "\t", "\x1c", "\u00a0", "\u2009", "\u3000", " \u00a0", "\n"]


def common_number_text(rng: random.Random) -> str:
    """A number in one of the commonest forms (plain, grouped by commas, a
    dollar, a percent, an exponent, a one-word unit), or just past one:
    digit runs of every length, whole texts of 7 to 9 or 15 to 17 bytes."""
    # Significands about 2^53 (the last exactly held by a double) and 2^64.
    edges = ["9007199254740992", "9007199254740993", "18446744073709551615", "18446744073709551617"]
    digits = rng.choice(["0", "7", "762", "1234", "00012", rng.choice(edges)] + [_digits(rng) for _ in range(3)])
    if rng.random() < 0.3:
        digits = _grouped(rng, digits) if rng.random() < 0.5 else ",".join([digits[:3] or "1", "234"])
    if rng.random() < 0.4:
        digits += "." + rng.choice(["", "5", "56", "0", _digits(rng)])
    elif rng.random() < 0.05:
        digits = "." + rng.choice(["", "5", _digits(rng)])
    after = ""
    if rng.random() < 0.3:
        sign = rng.choice(["", "", "+", "-", "\u2212"])
        power = rng.choice(["0", "00", "7", "07", "308", "309", "324", "325", "343", "999", "0000", "1000", ""])
        after = rng.choice("eE") + sign + power
    roll = rng.random()
    if roll < 0.45:
        after += rng.choice(BETWEEN) + rng.choice(UNIT_EDGE_WORDS)
    elif roll < 0.55:
        after += rng.choice(["%", ")", "%)", ")%", " %"])
    before = rng.choice(["", "", "", "-", "+", "$", "-$", "$-", "(", "(-", "\u2212", "US$", "USD "])
    if rng.random() < 0.3:
        # Leading zeros bring the whole text to a length about a boundary.
        length = rng.choice([7, 8, 9, 15, 16, 17, 31, 32, 33])
        missing = length - len((before + digits + after).encode())
        if missing > 0:
            digits = "0" * missing + digits
    text = before + digits + after
    if rng.random() < 0.15:
        text = rng.choice(BETWEEN) + text + rng.choice(BETWEEN)
    return text


def date_text(rng: random.Random) -> str:
    """A date as a person may write it, or something near one."""
    year = rng.choice(["2024", "2000", "1900", "0001", "0000", "9999", "1970", "1969", "24", "20245"])
    month = rng.choice(["01", "1", "12", "13", "00", "2", "02", "6"])
    day = rng.choice(["05", "5", "29", "30", "31", "32", "0", "1", "28"])
    name = rng.choice(MONTH_NAMES)
    name = rng.choice([name, name.upper(), name.capitalize()])
    part = rng.choice([" ", "-", "/", " - ", ". ", ".", "  ", ""])
    form = rng.randrange(5)
    suffix = rng.choice(["", "", "st", "nd", "rd", "th", "TH"])
    if form == 0:
        separator = rng.choice(["-", "/", ".", "-", " "])
        text = year + separator + month + rng.choice([separator, separator, "-"]) + day
    elif form == 1:
        text = name + part + day + suffix + rng.choice(["", ",", ", "]) + rng.choice([" ", "-", "/", ""]) + year
    elif form == 2:
        text = day + suffix + rng.choice(["", " of"]) + part + name + rng.choice(["", ","]) + rng.choice([" ", "-", ""]) + year
    elif form == 3:
        text = year + part + name + rng.choice([" ", "-", "/", ""]) + day
    else:
        separator = rng.choice(["/", "-", "."])
        text = day + separator + month + separator + rng.choice([year, year[-2:], "024"])
    if form in (1, 2) and rng.random() < 0.3:
        weekday = rng.choice(WEEKDAY_NAMES)
        text = weekday + rng.choice(["", ".", ","]) + rng.choice([" ", ", ", "  ", ""]) + text
    if rng.random() < 0.5:
        hour = rng.choice(["0", "00", "1", "9", "10", "12", "13", "23", "24", "7"])
        time = hour + ":" + rng.choice(["00", "30", "59", "60", "5"])
        if rng.random() < 0.6:
            time += ":" + rng.choice(["00", "45", "59", "60"])
            if rng.random() < 0.4:
                time += rng.choice([".", ","]) + rng.choice(["5", "123456", "1234567", "000001"])
        if rng.random() < 0.3:
            time += rng.choice(["", " "]) + rng.choice(["am", "pm", "AM", "P.M.", "a.m", "Pm"])
        if rng.random() < 0.4:
            time += rng.choice(["", " "]) + rng.choice(ZONES)
        text += rng.choice(["T", " ", ", ", " at ", "  ", "t", ","]) + time
    if rng.random() < 0.15:
        text = _damaged(rng, text)
    if rng.random() < 0.2:
        text = rng.choice(SPACES) + text + rng.choice(SPACES)
    return text


def _damaged(rng: random.Random, text: str) -> str:
    if not text:
        return text
    at = rng.randrange(len(text))
    choice = rng.randrange(4)
    if choice == 0:
        return text[:at] + text[at + 1 :]
    if choice == 1:
        return text[:at] + text[at] + text[at:]
    if choice == 2:
        return text[:at] + rng.choice(OTHER_CHARACTERS + "()-+.,:/ eE0123456789") + text[at + 1 :]
    return text[at:] + text[:at]


def any_text(rng: random.Random) -> str:
    """A number, a date, a placeholder or something else."""
    roll = rng.random()
    if roll < 0.45:
        return number_text(rng)
    if roll < 0.9:
        return date_text(rng)
    if roll < 0.95:
        return rng.choice(["", " ", "n/a", "NA", "null", "None", "-", " N/A ", "\u00a0na\u2009", "nan", "n.a."])
    return "".join(rng.choice(OTHER_CHARACTERS + string.printable) for _ in range(rng.randint(0, 12)))


DATE_FORMATS = [
    "%d/%m/%Y", "%m/%d/%Y", "%d.%m.%y", "%Y-%m-%d %H:%M:%S", "%d %b %Y", "%B %d, %Y %I:%M %p",
    "%Y%m%dT%H%M%S.%f%z", "%d/%m/%Y %H:%M %z", "%a %d %b %Y", "%A, %d %B %Y", "%H:%M", "%d/%m",
    "%Y-%m-%dT%H:%M:%S%z", "%y%m%d", "%dth %B %Y", "%I%p", "%%%Y", "%d-%b-%Y\u00a0%H:%M", "%Y %j",
]  # fmt: skip


def formatted_date_text(rng: random.Random, date_format: str) -> str:
    """A date written in ``date_format`` (or near it), or a date of another form."""
    import datetime

    if rng.random() < 0.2:
        return date_text(rng)
    moment = datetime.datetime(rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28),
                               rng.randrange(24), rng.randrange(60), rng.randrange(60), rng.randrange(10**6))
    if "%z" in date_format:
        offset = datetime.timedelta(minutes=rng.randrange(-24 * 60 + 1, 24 * 60))
        moment = moment.replace(tzinfo=datetime.timezone(offset))
    text = moment.strftime(date_format)
    if rng.random() < 0.3:
        text = rng.choice([text.upper(), text.lower(), text.replace("0", "\u0660"), text.replace(":", ""),
                           text.replace("+", "-"), text + "Z", text.replace(" ", "  "), text.replace("s", "\u017f")])
    if rng.random() < 0.3:
        text = _damaged(rng, text)
    if rng.random() < 0.2:
        text = rng.choice(SPACES) + text + rng.choice(SPACES)
    return text
