// Runs of rows tied on a text column are ordered as a stable comparison sort
// orders them: texts sharing long prefixes, ending on either side of every
// seven- and eight-byte step, holding NUL bytes and multi-byte UTF-8, equal
// texts left to the later column, both directions, runs below and above the
// size where the radix pass takes over, and past the level limit; and so
// are they when the next bytes of every text are first read into words in
// row order, whatever share of the text's first bytes the inline key holds.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.hpp"
#include "dictsort/core/inline_key.hpp"
#include "dictsort/core/key_radix.hpp"
#include "dictsort/core/text_ties.hpp"

using namespace vesk;

namespace {

constexpr std::size_t columns = 2;  // a text, then a small integer

CompareResult never_asked(const SortValue&, const SortValue&) { return CompareResult::Equal; }

struct Table {
  std::deque<std::string> texts;
  std::vector<SortValue> cells;
  std::size_t rows() const { return cells.size() / columns; }
};

// Texts made of a stem (long shared prefixes of lengths around the steps)
// and a short tail from a small alphabet, so that equal texts, texts that
// are prefixes of others and texts differing only in a NUL byte are common.
Table make_table(std::size_t rows, std::mt19937_64& random) {
  static const std::string base(600, 'z');
  const std::string stems[] = {
      "",
      "Zo\xc3\xab M\xc3\xbcller ",  // latin-1 letters, two UTF-8 bytes each
      "\xc5\x81ukasz ",             // a letter past latin-1
      "https://www.example.com/",
      std::string("ab\0c", 4),
      "seven7-",
      "eight8--",
      "nine9----",
      "sixteen-sixteen-",
  };
  const std::string tails[] = {"a", "b", std::string(1, '\0'), "\x7f", "\xc3\xa9", "\xe2\x82\xac",
                               "\xf0\x9f\x98\x80", "/"};
  Table table;
  table.cells.reserve(rows * columns);
  for (std::size_t row = 0; row < rows; ++row) {
    std::string text;
    if (random() % 8 == 0) {
      text = base.substr(0, random() % (base.size() + 1));  // past the level limit
    } else if (random() % 7 == 0) {
      // Texts that differ from a shorter one only by NUL bytes, and one
      // that differs after them: the bytes the run shares then go on past
      // the end of some texts.
      const std::size_t nuls = random() % 13;
      text = "nul" + std::string(nuls, '\0') + (nuls == 9 ? "x" : "");
    } else {
      text = stems[random() % std::size(stems)];
      for (std::size_t i = random() % 20; i > 0; --i) text += tails[random() % std::size(tails)];
    }
    table.texts.push_back(std::move(text));
    table.cells.push_back(SortValue::from_str(table.texts.back()));
    table.cells.push_back(SortValue::from_int(static_cast<std::int64_t>(random() % 3)));
  }
  return table;
}

struct Sorter {
  const Table& table;
  std::span<const bool> descending;

  bool less_from(const KeyedHandle& a, const KeyedHandle& b, std::size_t column) const {
    return compare_rows(table.cells.data() + a.row * columns, table.cells.data() + b.row * columns,
                        descending, never_asked, column) == CompareResult::Less;
  }

  std::vector<KeyedHandle> sorted(std::uint64_t key, const auto& between_passes) const {
    std::vector<KeyedHandle> handles(table.rows());
    for (std::size_t row = 0; row < handles.size(); ++row) handles[row] = {key, row};
    sort_text_ties(
        std::span<KeyedHandle>(handles),
        [&](const KeyedHandle& h) -> const SortValue& { return table.cells[h.row * columns]; },
        descending[0],
        [&](const KeyedHandle& a, const KeyedHandle& b) { return less_from(a, b, 0); },
        [&](const KeyedHandle& a, const KeyedHandle& b) { return less_from(a, b, 1); },
        between_passes);
    return handles;
  }

  std::vector<std::size_t> expected() const {
    std::vector<std::size_t> order(table.rows());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return less_from({0, a}, {0, b}, 0);
    });
    return order;
  }
};

}  // namespace

TEST_CASE("tied texts take the stable comparison order, keys given back") {
  std::mt19937_64 random(7);
  const bool directions[][columns] = {{false, false}, {true, false}, {false, true}, {true, true}};
  // Below, at and above the smallest run sorted by levels, and well above the
  // size where the radix pass replaces the sort by key.
  for (const std::size_t rows : {5, 31, 32, 33, 300, 5'000, 40'000}) {
    const Table table = make_table(rows, random);
    for (const auto& direction : directions) {
      const Sorter sorter{table, std::span<const bool>(direction, columns)};
      const std::vector<KeyedHandle> sorted = sorter.sorted(0x5eed, [] {});
      const std::vector<std::size_t> expected = sorter.expected();
      std::size_t mismatches = 0, keys_lost = 0;
      for (std::size_t i = 0; i < rows; ++i) {
        mismatches += sorted[i].row != expected[i];
        keys_lost += sorted[i].key != 0x5eed;
      }
      CHECK_EQ(mismatches, std::size_t{0});
      CHECK_EQ(keys_lost, std::size_t{0});
    }
  }
}

TEST_CASE("a run that is not all texts is left to the whole-row comparison") {
  std::mt19937_64 random(3);
  Table table = make_table(1'000, random);
  table.cells[40 * columns] = SortValue::none();
  table.cells[41 * columns] = SortValue::none();
  const bool direction[columns] = {false, true};
  const Sorter sorter{table, std::span<const bool>(direction, columns)};
  const std::vector<KeyedHandle> sorted = sorter.sorted(0, [] {});
  const std::vector<std::size_t> expected = sorter.expected();
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) mismatches += sorted[i].row != expected[i];
  CHECK_EQ(mismatches, std::size_t{0});
}

TEST_CASE("an abandoned sort still holds every handle once") {
  std::mt19937_64 random(5);
  const Table table = make_table(20'000, random);
  const bool direction[columns] = {false, false};
  const Sorter sorter{table, std::span<const bool>(direction, columns)};
  for (const int abandon_at : {1, 2, 5, 40}) {
    int calls = 0;
    std::vector<KeyedHandle> handles(table.rows());
    for (std::size_t row = 0; row < handles.size(); ++row) handles[row] = {0, row};
    bool abandoned = false;
    try {
      sort_text_ties(
          std::span<KeyedHandle>(handles),
          [&](const KeyedHandle& h) -> const SortValue& { return table.cells[h.row * columns]; },
          false,
          [&](const KeyedHandle& a, const KeyedHandle& b) { return sorter.less_from(a, b, 0); },
          [&](const KeyedHandle& a, const KeyedHandle& b) { return sorter.less_from(a, b, 1); },
          [&] {
            if (++calls == abandon_at) throw std::runtime_error("interrupted");
          });
    } catch (const std::runtime_error&) {
      abandoned = true;
    }
    CHECK(abandoned);
    std::vector<bool> seen(handles.size());
    std::size_t repeated = 0;
    for (const KeyedHandle& handle : handles) {
      repeated += seen[handle.row];
      seen[handle.row] = true;
    }
    CHECK_EQ(repeated, std::size_t{0});
  }
}

TEST_CASE("rows tied on the inline key take the stable order through their next-bytes words") {
  std::mt19937_64 random(11);
  // A leading integer column of a small or a wide range leaves the text
  // most of the key or a few bits of it (so the key drops none, some or
  // most of the text's first eight bytes); a later integer decides equal texts.
  std::size_t with_words = 0;
  for (const std::uint64_t range : {std::uint64_t{1}, std::uint64_t{100}, std::uint64_t{1} << 50}) {
    for (const std::size_t rows : {20'000, 40'000}) {
      const Table texts = make_table(rows, random);
      constexpr std::size_t width = 3;
      std::vector<SortValue> cells;
      cells.reserve(rows * width);
      for (std::size_t row = 0; row < rows; ++row) {
        cells.push_back(SortValue::from_int(static_cast<std::int64_t>(random() % range)));
        cells.push_back(random() % 50 == 0 ? SortValue::none() : texts.cells[row * columns]);
        cells.push_back(SortValue::from_int(static_cast<std::int64_t>(random() % 3)));
      }
      for (const bool text_descending : {false, true}) {
        const bool directions[width] = {true, text_descending, false};
        const std::span<const bool> descending(directions, width);
        std::vector<KeyedHandle> handles(rows);
        std::optional<TextKeyField> field;
        const std::size_t exact = build_inline_keys(cells, width, descending, handles, &field);
        if (!field) {  // few distinct texts: ranked, the key decides them
          CHECK(exact >= width - 1);
          continue;
        }
        ++with_words;
        CHECK_EQ(field->column, exact);
        CHECK(radix_sort_by_key(std::span<KeyedHandle>(handles)));
        std::vector<std::uint64_t> words(rows * next_key_words);
        for (std::size_t row = 0; row < rows; ++row) {
          next_bytes_keys(cells[row * width + exact], *field, text_descending,
                          std::span<std::uint64_t, next_key_words>(&words[row * next_key_words],
                                                                   next_key_words));
        }
        const auto less_from = [&](std::size_t a, std::size_t b, std::size_t column) {
          return compare_rows(cells.data() + a * width, cells.data() + b * width, descending,
                              never_asked, column) == CompareResult::Less;
        };
        sort_tied_runs_by_next_keys(
            std::span<KeyedHandle>(handles),
            [&](std::uint64_t row) { return &words[row * next_key_words]; },
            [&](const KeyedHandle& h) -> const SortValue& { return cells[h.row * width + exact]; },
            text_descending,
            [&](const KeyedHandle& a, const KeyedHandle& b) {
              return less_from(a.row, b.row, exact);
            },
            [&](const KeyedHandle& a, const KeyedHandle& b) {
              return less_from(a.row, b.row, exact + 1);
            },
            [] {});
        std::vector<std::size_t> expected(rows);
        std::iota(expected.begin(), expected.end(), std::size_t{0});
        std::stable_sort(expected.begin(), expected.end(),
                         [&](std::size_t a, std::size_t b) { return less_from(a, b, 0); });
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < rows; ++i) mismatches += handles[i].row != expected[i];
        CHECK_EQ(mismatches, std::size_t{0});
      }
    }
  }
  CHECK(with_words > 0);
}

TEST_CASE("long tied runs, sorted in slices, do a bounded stretch of work between two stops") {
  // More rows than a pass goes through between two stops, tied on the key:
  // texts (level passes), no texts at all (one comparison sort of the whole
  // run) and one text in every row (a comparison sort by the later column).
  std::mt19937_64 random(23);
  constexpr std::size_t rows = 150'000;
  constexpr std::size_t slice = 1024;
  Table texts = make_table(rows, random);
  Table missing = texts;
  Table same = texts;
  for (std::size_t row = 0; row < rows; ++row) {
    missing.cells[row * columns] = SortValue::none();
    same.cells[row * columns] = SortValue::from_str(texts.texts[0]);
  }
  const bool direction[columns] = {false, true};
  for (const Table* table : {&texts, &missing, &same}) {
    const Sorter sorter{*table, std::span<const bool>(direction, columns)};
    // Work: a cell looked at or a comparison made.
    std::size_t work = 0, most_work = 0, stops = 0;
    const auto counted = [&](std::size_t column) {
      return [&, column](const KeyedHandle& a, const KeyedHandle& b) {
        ++work;
        return sorter.less_from(a, b, column);
      };
    };
    std::vector<KeyedHandle> handles(rows);
    for (std::size_t row = 0; row < rows; ++row) handles[row] = {0, row};
    sort_text_ties(
        std::span<KeyedHandle>(handles),
        [&](const KeyedHandle& h) -> const SortValue& {
          ++work;
          return table->cells[h.row * columns];
        },
        false, counted(0), counted(1),
        [&] {
          most_work = std::max(most_work, work);
          work = 0;
          ++stops;
        },
        slice);
    most_work = std::max(most_work, work);
    const std::vector<std::size_t> expected = sorter.expected();
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < rows; ++i) mismatches += handles[i].row != expected[i];
    CHECK_EQ(mismatches, std::size_t{0});
    CHECK(stops > rows / slice);
    CHECK(most_work <= 4 * text_ties_detail::pass_stretch);
  }
}

int main() { return check::run_all(); }
