// Inline sort keys: a 64-bit key per row, packed from the leading columns so
// that most comparisons are decided by two integers in the handle array
// instead of by cells scattered over memory.
//
// A key is an order-preserving encoding, most significant bits first, of the
// leading columns whose cells are all of one native kind (None allowed):
//   integers: a presence bit (None sorts first) and the offset from the
//             column's minimum, in as few bits as its range needs;
//   texts:    a presence bit and the leading eight bytes, zero-padded, read
//             as a big-endian number and offset from the column's minimum
//             (so a shared prefix such as "City " costs no bits);
//   texts too long for that, or holding NUL bytes, when the column has few
//             distinct texts: a presence bit and the text's rank among them;
//   reals:    a presence bit and the IEEE bits mapped to an unsigned order
//             (no NaN allowed; -0.0 is mapped to 0.0).
// A descending column has its bits inverted. The encoding only ever drops
// low bits, so a smaller key always means a row that compares Less; equal
// keys decide nothing beyond `exact_columns`, the leading columns that the
// key encodes completely.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dictsort/core/row_sort.hpp"
#include "dictsort/core/sort_value.hpp"

namespace vesk {

struct KeyedHandle {
  std::uint64_t key;
  std::uint64_t row;
};

namespace inline_key_detail {

enum class Encoding { Skip, Integer, Text, Rank, Real, Stop };

struct ColumnPlan {
  Encoding encoding = Encoding::Stop;
  bool has_none = false;
  std::uint64_t minimum = 0;         // integers as offset binary, texts as prefix bits
  std::size_t skip = 0;              // Text: leading bytes every text of the column shares
  unsigned value_width = 0;          // bits of the value field (presence bit not included)
  bool exact = false;                // the value field loses nothing when it fits
  std::vector<std::uint32_t> ranks;  // Rank: the value of each row
};

inline std::uint64_t real_order_bits(double value) {
  if (value == 0.0) value = 0.0;  // -0.0 equals 0.0
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The first eight bytes, zero-padded, as a big-endian number. A shorter
// text is gathered in a register: bytes stored one by one and read back as
// a word stall the load.
inline std::uint64_t text_prefix_bits(std::string_view text) {
  std::uint64_t bits = 0;
  if (text.size() >= sizeof bits) {
    std::memcpy(&bits, text.data(), sizeof bits);
    return std::endian::native == std::endian::little ? __builtin_bswap64(bits) : bits;
  }
  for (std::size_t k = 0; k < text.size(); ++k) {
    bits |= std::uint64_t{static_cast<unsigned char>(text[k])} << (56 - 8 * k);
  }
  return bits;
}

// How many leading bytes `a` and `b` share, looking at no more than `limit`.
inline std::size_t shared_prefix(std::string_view a, std::string_view b, std::size_t limit) {
  limit = std::min({limit, a.size(), b.size()});
  std::size_t at = 0;
  for (; at + sizeof(std::uint64_t) <= limit; at += sizeof(std::uint64_t)) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    if (x != y) break;
  }
  while (at < limit && a[at] == b[at]) ++at;
  return at;
}

// A column with at most this many distinct texts is worth ranking.
inline constexpr std::size_t max_ranked_texts = 4096;

// Rows a pass over a column goes through between two calls of `between`:
// about a millisecond of work at the slowest.
inline constexpr std::size_t plan_stretch = std::size_t{1} << 15;

// Ranks the texts of a column by their order among its distinct texts, or
// gives up (returns false) once the column has too many of them.
template <class Between>
bool rank_texts(std::span<const SortValue> cells, std::size_t columns, std::size_t column,
                ColumnPlan& plan, Between& between) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::string_view> distinct;
  plan.ranks.reserve(cells.size() / columns);
  std::size_t until_between = plan_stretch;
  for (std::size_t at = column; at < cells.size(); at += columns) {
    if (--until_between == 0) {
      until_between = plan_stretch;
      between();
    }
    if (cells[at].kind() != SortValue::Kind::Str) {
      plan.ranks.push_back(0);  // a None cell: its presence bit decides
      continue;
    }
    const std::string_view text = cells[at].as_str();
    const auto [slot, added] = ids.try_emplace(text, static_cast<std::uint32_t>(distinct.size()));
    if (added) {
      if (distinct.size() == max_ranked_texts) {
        plan.ranks = {};
        return false;
      }
      distinct.push_back(text);
    }
    plan.ranks.push_back(slot->second);
  }
  std::vector<KeyedHandle> order(distinct.size());
  for (std::size_t i = 0; i < distinct.size(); ++i) order[i] = {text_prefix_bits(distinct[i]), i};
  sort_handles(std::span<KeyedHandle>(order), [&](const KeyedHandle& a, const KeyedHandle& b) {
    if (a.key != b.key) return a.key < b.key;
    return compare_strs(distinct[a.row], distinct[b.row]) == CompareResult::Less;
  });
  std::vector<std::uint32_t> rank_of(distinct.size());
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    rank_of[order[rank].row] = static_cast<std::uint32_t>(rank);
  }
  for (std::uint32_t& value : plan.ranks) value = rank_of[value];
  plan.encoding = Encoding::Rank;
  plan.value_width = static_cast<unsigned>(std::bit_width(distinct.size() - 1));
  plan.exact = true;
  return true;
}

// How many rows ahead the texts of a column are fetched.
inline constexpr std::size_t text_fetch_distance = 40;

// Texts sampled from a column to guess the bytes all its texts share.
inline constexpr std::size_t prefix_samples = 16;

// The bytes after a text column's shared prefix that the key is built from:
// the least and greatest of their first eight bytes, the longest of them, and
// whether one of at most eight bytes holds a NUL (a longer one already makes
// the key inexact).
struct TextRests {
  std::uint64_t lowest = UINT64_MAX;
  std::uint64_t highest = 0;
  std::size_t longest = 0;
  bool nul = false;

  void add(std::string_view rest) {
    longest = std::max(longest, rest.size());
    const std::uint64_t prefix = text_prefix_bits(rest);
    lowest = std::min(lowest, prefix);
    highest = std::max(highest, prefix);
    if (rest.size() <= sizeof prefix) {
      // The padding bytes set, a zero byte is a NUL of the text.
      constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
      const std::uint64_t word =
          rest.size() == sizeof prefix ? prefix : prefix | (UINT64_MAX >> (8 * rest.size()));
      nul = nul || ((word - ones) & ~word & highs) != 0;
    }
  }
};

template <class Between>
ColumnPlan plan_column(std::span<const SortValue> cells, std::size_t columns, std::size_t column,
                       Between& between) {
  using Kind = SortValue::Kind;
  ColumnPlan plan;
  bool ints = false, reals = false, rounded = false, texts = false;
  std::int64_t minimum = INT64_MAX, maximum = INT64_MIN;
  // The bytes all texts share so far, as a prefix of the first text.
  std::string_view first_text;
  std::size_t shared = 0;
  // The bytes a few sampled texts share are a guess at those every text
  // shares (never shorter): the pass that checks the guess also gathers the
  // bytes after it, and a second pass gathers them again only when the guess
  // was too long.
  std::size_t guess = 0;
  TextRests rests;
  const std::size_t fetch_ahead = text_fetch_distance * columns;
  std::size_t until_between = plan_stretch;
  for (std::size_t at = column; at < cells.size(); at += columns) {
    if (--until_between == 0) {
      until_between = plan_stretch;
      between();
    }
    // The texts lie outside the cells: fetch one well ahead (written in the
    // loop: GCC drops a prefetch from a helper it finds free of side effects).
    if (at + fetch_ahead < cells.size() && cells[at + fetch_ahead].kind() == Kind::Str) {
      __builtin_prefetch(cells[at + fetch_ahead].as_str().data());
    }
    const SortValue& cell = cells[at];
    switch (cell.kind()) {
      case Kind::None:
        plan.has_none = true;
        break;
      case Kind::Int:
        ints = true;
        minimum = std::min(minimum, cell.as_int());
        maximum = std::max(maximum, cell.as_int());
        break;
      case Kind::Float:
        if (std::isnan(cell.as_float())) return plan;
        reals = true;
        break;
      case Kind::Exact:
        if (std::isnan(cell.as_float())) return plan;
        reals = true;
        rounded = true;
        break;
      case Kind::Str: {
        const std::string_view text = cell.as_str();
        if (!texts) {
          texts = true;
          first_text = text;
          shared = guess = text.size();
          const std::size_t rows = (cells.size() - at + columns - 1) / columns;
          for (std::size_t k = 1; k < prefix_samples && guess > 0; ++k) {
            const SortValue& sample = cells[at + (k * rows / prefix_samples) * columns];
            if (sample.kind() == Kind::Str) {
              guess = shared_prefix(first_text, sample.as_str(), guess);
            }
          }
        } else if (shared > 0) {
          shared = shared_prefix(first_text, text, shared);
        }
        // Every text so far is at least `shared` bytes long.
        if (shared >= guess) rests.add(text.substr(guess));
        break;
      }
      case Kind::Object:
        return plan;
    }
  }
  if (texts && (ints || reals)) return plan;
  if (texts) {
    // The key starts after the bytes every text shares (a long common
    // prefix such as a URL or a path costs no bits), and a text that ends
    // before the key does is padded with zeros.
    if (shared < guess) {
      rests = {};
      for (std::size_t at = column; at < cells.size(); at += columns) {
        if (--until_between == 0) {
          until_between = plan_stretch;
          between();
        }
        if (cells[at].kind() == Kind::Str) rests.add(cells[at].as_str().substr(shared));
      }
    }
    plan.encoding = Encoding::Text;
    plan.skip = shared;
    plan.minimum = rests.lowest;
    plan.value_width = static_cast<unsigned>(std::bit_width(rests.highest - rests.lowest));
    // Zero padding is unambiguous only when no text holds a NUL byte.
    plan.exact = rests.longest <= 8 && !rests.nul;
    if (!plan.exact) rank_texts(cells, columns, column, plan, between);
  } else if (reals) {
    plan.encoding = Encoding::Real;
    plan.value_width = 64;
    // An integer beyond 2^53, or an Exact cell, may lose digits as a double.
    plan.exact = !ints && !rounded;
  } else if (ints) {
    plan.encoding = Encoding::Integer;
    plan.minimum = static_cast<std::uint64_t>(minimum);
    const std::uint64_t range = static_cast<std::uint64_t>(maximum) - plan.minimum;
    plan.value_width = static_cast<unsigned>(std::bit_width(range));
    plan.exact = true;
  } else {
    plan.encoding = Encoding::Skip;  // only None: every pair is Equal
    plan.exact = true;
  }
  return plan;
}

// Appends fields of `width` bits, most significant first; a field that no
// longer fits is left out.
class KeyWriter {
 public:
  void put(std::uint64_t field, unsigned width) {
    if (width == 0) return;
    if (used_ + width <= 64) {
      key_ |= (width == 64 ? field : field & ((std::uint64_t{1} << width) - 1))
              << (64 - used_ - width);
      used_ += width;
    }
  }
  std::uint64_t key() const { return key_; }

 private:
  std::uint64_t key_ = 0;
  unsigned used_ = 0;
};

}  // namespace inline_key_detail

// The text field of the key of the first column the key leaves undecided:
// the bytes every text of the column shares (`skip`), the minimum the first
// eight bytes after them are offset from, and how many low bits of that
// offset the key dropped (fewer than 64). Rows of equal key hold texts whose
// offsets agree but for those bits.
struct TextKeyField {
  std::size_t column = 0;
  std::size_t skip = 0;
  std::uint64_t minimum = 0;
  unsigned dropped = 0;
};

// How many words of next bytes a text gets for rows of equal key.
inline constexpr std::size_t next_key_words = 2;

// For rows of equal key, `next_key_words` more words that order them by
// their texts as far as they go: the bits of the first eight bytes after
// `skip` that the key dropped, then the bytes after those eight
// (zero-padded), each word going on where the one before stopped. Words
// that compare less mean a text that sorts first; equal ones decide
// nothing. A None cell gets zeros (the key sets None apart), and a
// descending column has its bits inverted.
inline void next_bytes_keys(const SortValue& cell, const TextKeyField& field, bool descending,
                            std::span<std::uint64_t, next_key_words> words) {
  if (cell.kind() != SortValue::Kind::Str) {
    for (std::uint64_t& word : words) word = 0;
    return;
  }
  const std::string_view rest = cell.as_str().substr(field.skip);
  const auto chunk = [&](std::size_t k) {
    return inline_key_detail::text_prefix_bits(
        rest.size() > 8 * k ? rest.substr(8 * k) : std::string_view{});
  };
  std::uint64_t before = inline_key_detail::text_prefix_bits(rest) - field.minimum;
  for (std::size_t k = 0; k < next_key_words; ++k) {
    const std::uint64_t after = chunk(k + 1);
    const std::uint64_t word =
        field.dropped == 0 ? after : before << (64 - field.dropped) | after >> field.dropped;
    words[k] = descending ? ~word : word;
    before = after;
  }
}

// Nothing to do between two stretches of planning.
struct NothingBetween {
  void operator()() const noexcept {}
};

// Runs fill(first, last) over the rows [0, rows) on the calling thread.
struct RowsInTurn {
  template <class Fill>
  void operator()(std::size_t rows, Fill&& fill) const {
    fill(std::size_t{0}, rows);
  }
};

// Fills one handle per row (row i of `cells`, `columns` cells per row) and
// returns how many leading columns the keys decide completely. When the
// next column is a text column whose first bytes the key holds in part,
// and `text_field` is given, it is set to that part (else left unset).
// Once the columns are planned, each row's key depends on its own cells
// only: `for_rows(rows, fill)` calls fill(first, last) on ranges that cover
// [0, rows) once, on any threads. The columns are planned on the calling
// thread, one pass over each, with `between()` called after every
// plan_stretch rows: whatever it throws abandons the keys.
template <class ForRows = RowsInTurn, class Between = NothingBetween>
std::size_t build_inline_keys(std::span<const SortValue> cells, std::size_t columns,
                              std::span<const bool> descending, std::span<KeyedHandle> handles,
                              std::optional<TextKeyField>* text_field = nullptr,
                              ForRows&& for_rows = {}, Between&& between = {}) {
  using namespace inline_key_detail;
  struct Field {
    std::size_t column;
    ColumnPlan plan;
    unsigned width;  // value bits that fit in the key
  };
  Field fields[64];  // each field takes at least one bit
  std::size_t field_count = 0;
  std::size_t exact_columns = 0;
  unsigned room = 64;
  bool all_exact = true;
  for (std::size_t column = 0; column < columns && room > 0 && all_exact; ++column) {
    ColumnPlan plan = plan_column(cells, columns, column, between);
    if (plan.encoding == Encoding::Stop) break;
    const unsigned presence = plan.has_none ? 1 : 0;
    if (plan.encoding == Encoding::Skip || (presence == 0 && plan.value_width == 0)) {
      // Every cell of the column is equal: it can never decide a comparison.
      if (!plan.exact) break;
      ++exact_columns;
      continue;
    }
    if (presence > room) break;
    const unsigned width = std::min(plan.value_width, room - presence);
    all_exact = plan.exact && width == plan.value_width;
    fields[field_count++] = {column, std::move(plan), width};
    room -= presence + width;
    if (all_exact) ++exact_columns;
  }

  if (text_field != nullptr && !all_exact && field_count > 0) {
    const Field& last = fields[field_count - 1];
    const unsigned dropped = last.plan.value_width - last.width;
    if (last.plan.encoding == Encoding::Text && dropped < 64) {
      *text_field = TextKeyField{last.column, last.plan.skip, last.plan.minimum, dropped};
    }
  }

  const auto fill = [&](std::size_t first, std::size_t last) {
    for (std::size_t row = first; row < last; ++row) {
      KeyWriter writer;
      for (std::size_t f = 0; f < field_count; ++f) {
        const Field& field = fields[f];
        const SortValue& cell = cells[row * columns + field.column];
        const bool present = cell.kind() != SortValue::Kind::None;
        std::uint64_t value = 0;
        if (present) {
          switch (field.plan.encoding) {
            case Encoding::Integer:
              value = static_cast<std::uint64_t>(cell.as_int()) - field.plan.minimum;
              break;
            case Encoding::Real:
              value = real_order_bits(cell.kind() == SortValue::Kind::Int
                                          ? static_cast<double>(cell.as_int())
                                          : cell.as_float());
              break;
            case Encoding::Text:
              value = text_prefix_bits(cell.as_str().substr(field.plan.skip)) - field.plan.minimum;
              break;
            case Encoding::Rank:
              value = field.plan.ranks[row];
              break;
            default:
              break;
          }
        }
        // Keep the top `width` bits of the value field.
        const unsigned dropped = field.plan.value_width - field.width;
        value = dropped >= 64 ? 0 : value >> dropped;
        const bool flip = descending[field.column];
        if (field.plan.has_none) writer.put(flip ? !present : present, 1);
        writer.put(flip ? ~value : value, field.width);
      }
      handles[row] = {writer.key(), row};
    }
  };
  for_rows(handles.size(), fill);
  return exact_columns;
}

}  // namespace vesk
