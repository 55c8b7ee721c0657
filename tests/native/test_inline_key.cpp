// Inline keys and the radix sort by key agree with the row comparison they
// stand for: a smaller key is always a Less row, and equal keys leave
// exactly the columns after `exact_columns` undecided.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.hpp"
#include "dictsort/core/inline_key.hpp"
#include "dictsort/core/key_radix.hpp"

using vesk::CompareResult;
using vesk::KeyedHandle;
using vesk::SortValue;

namespace {

enum class Shape { Ints, WideInts, Texts, LongTexts, NulTexts, Reals, IntsAndReals, Exacts, Nan, Mixed };

struct Table {
  std::vector<std::string> texts;  // backing store for long texts
  std::vector<SortValue> cells;
  std::size_t columns = 0;
};

// Returns a none cell one time in ten whatever the shape. Otherwise it draws by shape. text_of
// stores each text in table.texts and builds the cell from that stored string, so the cell refers
// to storage that lives as long as the table. With with_nul its bytes are 0, 1 or 2, otherwise
// 'a', 'b' or 'c'.
SortValue make_cell(Shape shape, std::mt19937_64& random, Table& table) {
  std::uniform_int_distribution<int> percent(0, 99);
  if (percent(random) < 10) return SortValue::none();
  const auto text_of = [&](std::size_t length, bool with_nul) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      text.push_back(static_cast<char>(with_nul ? random() % 3 : 'a' + random() % 3));
    }
    table.texts.push_back(text);
    return SortValue::from_str(table.texts.back());
  };
  switch (shape) {
    case Shape::Ints:
      // Small integers from -3 to 3, so many rows tie.
      return SortValue::from_int(static_cast<std::int64_t>(random() % 7) - 3);
    case Shape::WideInts:
      // Half the values are INT64_MIN to INT64_MIN+2 and half are INT64_MAX-2 to INT64_MAX, so
      // keys must order both ends of the range.
      return SortValue::from_int(percent(random) < 50 ? INT64_MIN + static_cast<std::int64_t>(random() % 3)
                                                     : INT64_MAX - static_cast<std::int64_t>(random() % 3));
    case Shape::Texts:
      // Texts run 0 to 8 bytes, LongTexts 6 to 13 bytes, NulTexts 0 to 3 bytes.
      return text_of(random() % 9, false);
    case Shape::LongTexts:
      return text_of(6 + random() % 8, false);
    case Shape::NulTexts:
      return text_of(random() % 4, true);
    case Shape::Reals:
      // -0.0 one time in five, otherwise one of -2.5, -1.5, -0.5, 0.5 or 1.5 (random() % 5 minus
      // 2.5).
      return SortValue::from_float(percent(random) < 20 ? -0.0 : static_cast<double>(random() % 5) - 2.5);
    case Shape::IntsAndReals:
      // The integers 2^53, 2^53+1 and 2^53+2 sit beside the double 2^53. 2^53+1 has no double of
      // its own, so a key that converted integers to double would tie two values the row
      // comparison orders.
      return percent(random) < 50 ? SortValue::from_int((std::int64_t{1} << 53) + static_cast<std::int64_t>(random() % 3))
                                  : SortValue::from_float(9007199254740992.0);
    case Shape::Exacts:
      // Numbers beyond 64 bits that share a double, beside their neighbours.
      switch (random() % 3) {
        case 0:
          // Three Exact cells share the double 2^64 and take 0, 1 or 2 as their second argument.
          // They sit beside a plain double 2^64 and beside INT64_MAX or INT64_MAX-1.
          return SortValue::from_exact(18446744073709551616.0, static_cast<std::uint32_t>(random() % 3));
        case 1:
          return SortValue::from_float(18446744073709551616.0);
        default:
          return SortValue::from_int(INT64_MAX - static_cast<std::int64_t>(random() % 2));
      }
    case Shape::Nan:
      // NaN three times in ten, otherwise 1.0.
      return SortValue::from_float(percent(random) < 30 ? std::nan("") : 1.0);
    case Shape::Mixed:
      // Mixed puts the integer 1 and one-letter texts in one column, so keys must order across
      // types.
      return percent(random) < 50 ? SortValue::from_int(1) : text_of(1, false);
  }
  // Reached only if shape holds a value outside the enumerators.
  return SortValue::none();
}

// Compares two single cells. Any tie that compare_values passes to its callback counts as Equal
// here, as Exact ties do in the numbers test.
CompareResult compare_native(const SortValue& a, const SortValue& b) {
  return vesk::compare_values(a, b, [](const SortValue&, const SortValue&) { return CompareResult::Equal; });
}

// Compares rows a and b of the row-major cells, starting at column first, with the same Equal
// fallback. first = 0 gives the full comparison. first = exact skips the columns the keys claim to
// encode exactly.
CompareResult compare_from(const Table& table, std::span<const bool> descending, std::size_t a,
                           std::size_t b, std::size_t first) {
  const auto fallback = [](const SortValue&, const SortValue&) { return CompareResult::Equal; };
  return vesk::compare_rows(&table.cells[a * table.columns], &table.cells[b * table.columns],
                            descending, fallback, first);
}

}  // namespace

// Runs 400 random tables of 1 to 4 columns, each column with a random shape and direction, and 1
// to 60 rows. Every ordered pair is checked, so "key greater implies Greater" is covered when the
// pair is taken the other way round.
TEST_CASE("inline keys never contradict the row comparison") {
  std::mt19937_64 random(7);
  const Shape shapes[] = {Shape::Ints,  Shape::WideInts,     Shape::Texts, Shape::LongTexts, Shape::NulTexts,
                          Shape::Reals, Shape::IntsAndReals, Shape::Exacts, Shape::Nan, Shape::Mixed};
  for (int round = 0; round < 400; ++round) {
    Table table;
    // Cells may point into texts, so texts must not reallocate while a table is built. One table
    // makes at most 60 * 4 = 240 texts, well under 4096.
    table.texts.reserve(4096);
    table.columns = 1 + random() % 4;
    std::vector<Shape> column_shapes;
    // The flags live in a bool array because std::vector<bool> packs bits and cannot back a
    // span<const bool>.
    const auto flags = std::make_unique<bool[]>(table.columns);
    const std::span<const bool> descending(flags.get(), table.columns);
    for (std::size_t k = 0; k < table.columns; ++k) {
      column_shapes.push_back(shapes[random() % std::size(shapes)]);
      flags[k] = random() % 2 == 0;
    }
    const std::size_t rows = 1 + random() % 60;
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t k = 0; k < table.columns; ++k) table.cells.push_back(make_cell(column_shapes[k], random, table));
    }
    std::vector<KeyedHandle> handles(rows);
    const std::size_t exact = vesk::build_inline_keys(table.cells, table.columns, descending, handles);
    CHECK(exact <= table.columns);
    for (std::size_t a = 0; a < rows; ++a) {
      // build_inline_keys leaves handle a on row a. It fills keys and does not sort them.
      CHECK_EQ(handles[a].row, a);
      for (std::size_t b = 0; b < rows; ++b) {
        const CompareResult full = compare_from(table, descending, a, b, 0);
        if (handles[a].key < handles[b].key) CHECK(full == CompareResult::Less);
        if (handles[a].key == handles[b].key) {
          // The exactly encoded columns are all Equal, so the rest decides alone.
          CHECK(full == compare_from(table, descending, a, b, exact));
        }
      }
    }
  }
}

// Each key holds `bits` random bits at the top of the word, so narrow keys leave the low bytes
// zero. Row numbers are the input positions, so stability can be read off the rows.
TEST_CASE("radix sort by key is stable and ordered") {
  std::mt19937_64 random(11);
  for (std::size_t n : {0u, 1u, 2u, 21u, 1000u, 70000u}) {
    for (int bits : {1, 7, 11, 12, 33, 64}) {
      std::vector<KeyedHandle> handles(n);
      for (std::size_t i = 0; i < n; ++i) {
        // With bits == 64 a shift by 64 would be undefined, so that case takes the whole random
        // word.
        const std::uint64_t key = bits == 64 ? random() : random() & ((std::uint64_t{1} << bits) - 1);
        handles[i] = {key << (64 - bits), i};
      }
      const std::vector<KeyedHandle> before = handles;
      // The sort may decline and return false. The test requires that this happens only below 1536
      // handles and that it then moves nothing.
      if (!vesk::radix_sort_by_key(handles)) {
        // Too few handles for their digits: declined, nothing moved.
        CHECK(n < 256 * 6);
        for (std::size_t i = 0; i < n; ++i) CHECK_EQ(handles[i].row, before[i].row);
        continue;
      }
      // Keys must ascend, and equal keys must keep increasing rows, that is, their input order.
      for (std::size_t i = 1; i < n; ++i) {
        CHECK(handles[i - 1].key <= handles[i].key);
        if (handles[i - 1].key == handles[i].key) CHECK(handles[i - 1].row < handles[i].row);
      }
    }
  }
}

// Checks radix_sort_few_by_key against std::stable_sort for n up to max_few_radix, including 255,
// 256 and 257 around one byte's bucket count. One scratch buffer of max_few_radix handles serves
// every case.
TEST_CASE("radix sort of few handles by key matches a stable sort") {
  std::mt19937_64 random(13);
  const std::size_t most = vesk::max_few_radix;
  const auto scratch = std::make_unique<KeyedHandle[]>(most);
  // For example, {3, 61} sets only bits in the top byte, and {9, 28} spans bits 28 to 36, crossing
  // from byte 3 into byte 4.
  for (std::size_t n : {0ul, 1ul, 2ul, 3ul, 255ul, 256ul, 257ul, most - 1, most}) {
    // Keys varying in a few low bits (many equal), in one byte, across a
    // byte boundary, in scattered bytes, and in all of them.
    for (const auto& [bits, shift] : {std::pair{1, 0}, {3, 61}, {8, 16}, {9, 28}, {33, 7}, {64, 0}}) {
      std::vector<KeyedHandle> handles(n);
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t value = bits == 64 ? random() : random() & ((std::uint64_t{1} << bits) - 1);
        handles[i] = {value << shift, i};
      }
      std::vector<KeyedHandle> expected = handles;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const KeyedHandle& a, const KeyedHandle& b) { return a.key < b.key; });
      vesk::radix_sort_few_by_key(handles, scratch.get());
      for (std::size_t i = 0; i < n; ++i) {
        CHECK_EQ(handles[i].key, expected[i].key);
        CHECK_EQ(handles[i].row, expected[i].row);
      }
    }
  }
}

TEST_CASE("long passes stop within a stretch, every handle kept once") {
  // More handles than a pass goes through between two stops: the radix
  // passes, and the planning of a text column (and its ranking) and of a
  // number column, are asked to stop along the way, not only between passes.
  std::mt19937_64 random(29);
  // Three full stretches plus 5, so each pass crosses at least three stretch boundaries and ends
  // on a partial one.
  constexpr std::size_t n = 3 * vesk::key_radix_detail::pass_stretch + 5;
  std::vector<KeyedHandle> handles(n);
  for (std::size_t i = 0; i < n; ++i) handles[i] = {random(), i};
  const std::vector<KeyedHandle> input = handles;
  std::size_t stops = 0;
  // The first run only counts the calls to stop. Its callback never throws, so the sort completes.
  CHECK(vesk::radix_sort_by_key(handles, [&] { ++stops; }));
  // Six digits of eleven bits: the look at the order, the histograms and
  // six passes, each stopped at every stretch.
  CHECK(stops >= 8 * (n / vesk::key_radix_detail::pass_stretch));
  // The run is abandoned at calls 1, 4, 7 and so on, up to the counted total, by throwing from the
  // callback. The exception must come out of the sort, and the handles left behind must still be a
  // permutation.
  for (std::size_t abandon_at = 1; abandon_at <= stops; abandon_at += 3) {
    handles = input;
    std::size_t calls = 0;
    bool abandoned = false;
    try {
      vesk::radix_sort_by_key(handles, [&] {
        if (++calls == abandon_at) throw std::runtime_error("stopped");
      });
    } catch (const std::runtime_error&) {
      abandoned = true;
    }
    CHECK(abandoned);
    std::vector<bool> seen(n);
    std::size_t repeated = 0;
    for (const KeyedHandle& handle : handles) {
      // A row counts as repeated if it is out of range or was already seen. The range test comes
      // first so seen is never indexed past n. With n handles and none repeated, each row appears
      // exactly once.
      repeated += handle.row >= n || seen[handle.row];
      if (handle.row < n) seen[handle.row] = true;
    }
    CHECK_EQ(repeated, std::size_t{0});
  }

  // A column of long texts, a few thousand distinct (ranked), then integers.
  constexpr std::size_t rows = 5 * vesk::inline_key_detail::plan_stretch;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 3000; ++i) texts.push_back("a long shared stem " + std::to_string(i) + " and its tail");
  std::vector<SortValue> cells;
  for (std::size_t row = 0; row < rows; ++row) {
    cells.push_back(SortValue::from_str(texts[random() % texts.size()]));
    cells.push_back(SortValue::from_int(static_cast<std::int64_t>(random() % 1000)));
  }
  const bool descending[] = {false, true};
  std::vector<KeyedHandle> keyed(rows);
  stops = 0;
  // Both columns are expected to be exact: the texts through ranking and the integers as they are.
  CHECK_EQ(vesk::build_inline_keys(cells, 2, descending, keyed, nullptr, vesk::RowsInTurn{},
                                   [&] { ++stops; }),
           std::size_t{2});
  // Two passes over the texts (the bytes they share, their ranks), one over the integers.
  CHECK(stops >= 3 * (rows / vesk::inline_key_detail::plan_stretch) - 3);
}

TEST_CASE("long texts are ranked when few are distinct, and keyed by prefix otherwise") {
  // (i * 7919) % distinct takes every residue, since 7919 shares no factor with 50 or 5000. So
  // each run has exactly `distinct` different texts, and exact is 1 only when that count is within
  // max_ranked_texts.
  for (const std::size_t distinct : {50u, 5000u}) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 6000; ++i) {
      texts.push_back(std::to_string((i * 7919) % distinct) + " in a text longer than a key");
    }
    std::vector<SortValue> cells;
    for (const std::string& text : texts) cells.push_back(SortValue::from_str(text));
    std::vector<KeyedHandle> handles(cells.size());
    // Holds false, which means not descending.
    const bool ascending[] = {false};
    const std::size_t exact = vesk::build_inline_keys(cells, 1, ascending, handles);
    CHECK_EQ(exact, distinct <= vesk::inline_key_detail::max_ranked_texts ? 1u : 0u);
    // Pairs are sampled in steps of 37 and 41 to keep the loop short. A shared key proves equality
    // only when the column came out exact.
    for (std::size_t a = 0; a < cells.size(); a += 37) {
      for (std::size_t b = 0; b < cells.size(); b += 41) {
        const CompareResult full = compare_native(cells[a], cells[b]);
        if (handles[a].key < handles[b].key) CHECK(full == CompareResult::Less);
        if (exact == 1 && handles[a].key == handles[b].key) CHECK(full == CompareResult::Equal);
      }
    }
  }
}

TEST_CASE("numbers compare by exact value; doubles decide unless they tie") {
  struct Case {
    SortValue a, b;
    CompareResult expected;
    bool asks = false;  // a tie of an Exact cell goes to the callback
  };
  // two_53 is 2^53 and two_63 is 2^63. INT64_MAX (2^63-1) rounds to two_63 as a double, but must
  // still compare Less, while INT64_MIN equals -two_63 exactly.
  const double two_53 = 9007199254740992.0, two_63 = 9223372036854775808.0;
  const Case cases[] = {
      {SortValue::from_int((std::int64_t{1} << 53) + 1), SortValue::from_float(two_53), CompareResult::Greater},
      {SortValue::from_float(two_53), SortValue::from_int((std::int64_t{1} << 53) + 1), CompareResult::Less},
      {SortValue::from_int(INT64_MAX), SortValue::from_float(two_63), CompareResult::Less},
      {SortValue::from_int(INT64_MIN), SortValue::from_float(-two_63), CompareResult::Equal},
      {SortValue::from_int(-3), SortValue::from_float(-3.0), CompareResult::Equal},
      {SortValue::from_int(1), SortValue::from_float(std::nan("")), CompareResult::Equal},
      {SortValue::from_exact(two_63, 0), SortValue::from_int(INT64_MAX), CompareResult::Less, true},
      {SortValue::from_exact(two_63 * 2, 0), SortValue::from_int(INT64_MAX), CompareResult::Greater},
      {SortValue::from_exact(std::nan(""), 0), SortValue::from_float(1.0), CompareResult::Equal},
      {SortValue::from_exact(1.0, 0), SortValue::from_exact(1.0, 1), CompareResult::Less, true},
  };
  for (const Case& c : cases) {
    int asked = 0;
    // The callback counts its calls and answers Less. A tie it decides therefore comes out Less,
    // and asks marks the cases where it must run exactly once. NaN cases come out Equal without a
    // call.
    const CompareResult result = vesk::compare_values(c.a, c.b, [&](const SortValue&, const SortValue&) {
      ++asked;
      return CompareResult::Less;
    });
    CHECK(result == c.expected);
    CHECK_EQ(asked, c.asks ? 1 : 0);
  }
}

// 3000 texts share a 1000-byte stem followed by a number below 2999, so keys must start after the
// stem. Unlike the other tests, key order must match the full order both ways.
TEST_CASE("texts are keyed after the prefix they all share") {
  std::vector<std::string> texts;
  const std::string shared(1000, 'p');
  for (std::size_t i = 0; i < 3000; ++i) texts.push_back(shared + std::to_string((i * 7919) % 2999));
  // It is a proper prefix of every other text, so its key must be the smallest.
  texts.push_back(shared);  // ends where the shared prefix does
  std::vector<SortValue> cells;
  for (const std::string& text : texts) cells.push_back(SortValue::from_str(text));
  std::vector<KeyedHandle> handles(cells.size());
  const bool ascending[] = {false};
  CHECK_EQ(vesk::build_inline_keys(cells, 1, ascending, handles), 1u);
  for (std::size_t a = 0; a < cells.size(); a += 7) {
    for (std::size_t b = 0; b < cells.size(); b += 11) {
      const CompareResult full = compare_native(cells[a], cells[b]);
      CHECK((handles[a].key < handles[b].key) == (full == CompareResult::Less));
    }
  }
}

TEST_CASE("texts of every size a cell takes compare by every byte") {
  // Inline up to 8 bytes, a view beyond; sizes around the old 16 KiB and
  // 64 KiB copy limits and far past them.
  const std::size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 16383, 16384, 16385, 65535, 65536, 65537, 200000};
  std::vector<std::string> texts;
  for (const std::size_t size : sizes) {
    texts.push_back(std::string(size, 'a'));
    if (size > 0) {
      // Each nonempty size also gets a raised last byte, a NUL last byte and a raised first byte.
      // So the comparison must reach both ends, and NUL must compare as a byte below 'a'.
      texts.push_back(std::string(size - 1, 'a') + 'b');
      texts.push_back(std::string(size - 1, 'a') + '\0');
      texts.push_back('b' + std::string(size - 1, 'a'));
    }
  }
  std::vector<SortValue> cells;
  for (const std::string& text : texts) cells.push_back(SortValue::from_str(text));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The cell must give back every byte it was made from, at every size.
    CHECK(cells[i].as_str() == texts[i]);
    for (std::size_t j = 0; j < texts.size(); ++j) {
      const int expected = texts[i].compare(texts[j]);
      const CompareResult result = compare_native(cells[i], cells[j]);
      CHECK(result == (expected < 0 ? CompareResult::Less : expected > 0 ? CompareResult::Greater : CompareResult::Equal));
    }
  }
  std::vector<KeyedHandle> handles(cells.size());
  const bool ascending[] = {false};
  // The count of exact columns is not checked here. Only "key less implies text less" is.
  vesk::build_inline_keys(cells, 1, ascending, handles);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    for (std::size_t j = 0; j < cells.size(); ++j) {
      if (handles[i].key < handles[j].key) CHECK(texts[i] < texts[j]);
    }
  }
}

TEST_CASE("a text column keyed after its shared prefix, whichever row breaks it") {
  // Rows spread over the column share a long stem; one row near the top,
  // where few rows are looked at first, shortens or breaks it, or a NUL byte
  // makes zero padding ambiguous.
  const std::string stem = "prefix-shared-by-most/";
  // The second entry, when not empty, replaces row 2 as well. The NUL rows differ from their
  // neighbour only by a trailing zero byte.
  const std::string odd_rows[][2] = {
      {"prefix-shared-by-mosX", ""},          // differs inside the stem
      {"prefix-shared", ""},                  // ends inside the stem
      {stem + "1234567", stem + std::string("1234567\0", 8)},  // NUL in a full word
      {stem + "12", stem + std::string("12\0", 3)},            // NUL in the last bytes
  };
  for (const auto& odd : odd_rows) {
    for (const std::size_t rows : {40, 5000}) {
      std::vector<std::string> texts;
      for (std::size_t i = 0; i < rows; ++i) {
        // Most rows are the stem plus a number from 0 to 96.
        texts.push_back(stem + std::to_string((i * 7919) % 97));
      }
      // The odd texts go into rows 1 and 2, near the top of the column.
      texts[1] = odd[0];
      if (!odd[1].empty()) texts[2] = odd[1];
      std::vector<SortValue> cells;
      for (const std::string& text : texts) cells.push_back(SortValue::from_str(text));
      // Each column is keyed both ascending and descending.
      for (const bool flip : {false, true}) {
        std::vector<KeyedHandle> handles(cells.size());
        const bool descending[] = {flip};
        const std::size_t exact = vesk::build_inline_keys(cells, 1, descending, handles);
        // The step 1 + a / 8 grows with a: every row is visited near the top, where the odd rows
        // sit, and sparser rows further down.
        for (std::size_t a = 0; a < cells.size(); a += 1 + a / 8) {
          for (std::size_t b = 0; b < cells.size(); b += 1 + b / 8) {
            CompareResult full = compare_native(cells[a], cells[b]);
            // compare_native ignores direction, so for a descending column Less and Greater are
            // swapped to match the keys.
            if (flip && full != CompareResult::Equal) {
              full = full == CompareResult::Less ? CompareResult::Greater : CompareResult::Less;
            }
            if (handles[a].key < handles[b].key) CHECK(full == CompareResult::Less);
            if (handles[a].key == handles[b].key && exact == 1) CHECK(full == CompareResult::Equal);
          }
        }
      }
    }
  }
}

int main() { return check::run_all(); }
