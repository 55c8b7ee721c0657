#include "records/core/json_lines.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "numparse/core/double_from_chars.hpp"
#include "numparse/core/convert.hpp"
#include "reading/core/characters.hpp"
#include "reading/core/number_reading.hpp"
#include "records/core/block_join.hpp"
#include "records/core/number_cells.hpp"
#include "records/core/parallel.hpp"

namespace vesk::records {

namespace {

// Deeper nesting is left to the reference reader, which has its own limit.
constexpr int max_depth = 200;

bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A JSON value as the reading of a sort column sees it.
enum class ValueKind { String, Number, Null, Other };

// A parser of one line. Every method returns false on text that is not JSON
// (or that this parser leaves to the reference reader).
class LineParser {
 public:
  explicit LineParser(std::string_view line) : text_(line) {}

  void skip_space() {
    while (p_ < text_.size() && is_json_space(text_[p_])) ++p_;
  }
  bool at_end() const { return p_ == text_.size(); }
  bool take(char c) {
    if (p_ < text_.size() && text_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  char peek() const { return p_ < text_.size() ? text_[p_] : '\0'; }
  std::size_t position() const { return p_; }
  std::string_view slice(std::size_t from) const { return text_.substr(from, p_ - from); }

  // A string at the position: its raw body (between the quotes) and whether
  // it holds escapes; `decoded` gets the decoded text when it does and
  // `decode` is set. Lone surrogates are left to the reference reader.
  bool string(std::string_view& raw, bool& escaped, std::string* decoded) {
    if (!take('"')) return false;
    const std::size_t start = p_;
    escaped = false;
    for (;;) {
      // Find the next quote, backslash or control character.
      while (p_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[p_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p_;
      }
      if (p_ >= text_.size()) return false;
      const char c = text_[p_];
      if (c == '"') break;
      if (c != '\\') return false;  // a control character
      escaped = true;
      ++p_;
      if (p_ >= text_.size()) return false;
      const char e = text_[p_++];
      if (e == 'u') {
        if (p_ + 4 > text_.size()) return false;
        for (int i = 0; i < 4; ++i) {
          if (hex_value(text_[p_ + i]) < 0) return false;
        }
        p_ += 4;
      } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
        return false;
      }
    }
    raw = text_.substr(start, p_ - start);
    ++p_;  // the closing quote
    if (escaped && decoded != nullptr) return decode(raw, *decoded);
    return true;
  }

  // Any JSON value; for the value's kind and text (a number's literal).
  bool value(int depth, ValueKind& kind) {
    if (depth > max_depth) return false;
    const char c = peek();
    if (c == '{') {
      ++p_;
      kind = ValueKind::Other;
      return items_until('}', [&] {
        std::string_view name;
        bool escaped = false;
        ValueKind ignored;
        return member_name(name, escaped, nullptr) && value(depth + 1, ignored);
      });
    }
    if (c == '[') {
      ++p_;
      kind = ValueKind::Other;
      return items_until(']', [&] {
        ValueKind ignored;
        return value(depth + 1, ignored);
      });
    }
    if (c == '"') {
      std::string_view raw;
      bool escaped = false;
      if (!string(raw, escaped, nullptr)) return false;
      kind = ValueKind::String;
      return true;
    }
    if (word("true") || word("false") || word("NaN") || word("Infinity") || word("-Infinity")) {
      kind = ValueKind::Other;
      return true;
    }
    if (word("null")) {
      kind = ValueKind::Null;
      return true;
    }
    if (!number()) return false;
    kind = ValueKind::Number;
    return true;
  }

  // The rest of an object or array after its opening bracket: items, each
  // read by `item`, between commas, up to `close`.
  template <class Item>
  bool items_until(char close, Item&& item) {
    skip_space();
    if (take(close)) return true;
    for (;;) {
      if (!item()) return false;
      skip_space();
      if (take(close)) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  // An object member's name (as string() reads it) and the colon after it.
  bool member_name(std::string_view& raw, bool& escaped, std::string* decoded) {
    if (!string(raw, escaped, decoded)) return false;
    skip_space();
    if (!take(':')) return false;
    skip_space();
    return true;
  }

  // Takes `w` if the text goes on with it.
  bool word(std::string_view w) {
    if (text_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

 private:

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
  bool number() {
    const std::size_t start = p_;
    take('-');
    if (take('0')) {
    } else if (p_ < text_.size() && digit(text_[p_]) && text_[p_] != '0') {
      while (p_ < text_.size() && digit(text_[p_])) ++p_;
    } else {
      p_ = start;
      return false;
    }
    if (p_ + 1 < text_.size() && text_[p_] == '.' && digit(text_[p_ + 1])) {
      ++p_;
      while (p_ < text_.size() && digit(text_[p_])) ++p_;
    }
    if (p_ < text_.size() && (text_[p_] == 'e' || text_[p_] == 'E')) {
      std::size_t q = p_ + 1;
      if (q < text_.size() && (text_[q] == '+' || text_[q] == '-')) ++q;
      if (q < text_.size() && digit(text_[q])) {
        p_ = q;
        while (p_ < text_.size() && digit(text_[p_])) ++p_;
      }
    }
    return true;
  }

  static bool decode(std::string_view raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      const char e = raw[++i];
      switch (e) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::uint32_t code = 0;
          for (int k = 1; k <= 4; ++k)
            code = code * 16 + static_cast<std::uint32_t>(hex_value(raw[i + k]));
          i += 4;
          if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a lone low surrogate
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 6 >= raw.size() + 0 || raw[i + 1] != '\\' || raw[i + 2] != 'u') return false;
            std::uint32_t low = 0;
            for (int k = 3; k <= 6; ++k)
              low = low * 16 + static_cast<std::uint32_t>(hex_value(raw[i + k]));
            if (low < 0xDC00 || low > 0xDFFF) return false;
            i += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          reading::append_utf8(out, code);
          break;
        }
        default:
          out.push_back(e);
          break;  // " \ /
      }
    }
    return true;
  }

  std::string_view text_;
  std::size_t p_ = 0;
};

// The cell of a sort column's number literal (checked JSON syntax): an
// integer of up to 19 significant digits exactly, any other number as the
// nearest double (beyond the doubles, an infinity); nothing (Unsure) for a
// longer integer, which JSON holds exactly.
bool json_number_cell(std::string_view literal, SortValue& cell) {
  const bool negative = literal.starts_with('-');
  if (negative) literal.remove_prefix(1);
  const std::size_t integer_end = literal.find_first_of(".eE");
  const std::string_view integer = literal.substr(0, integer_end);
  if (integer_end == std::string_view::npos) {
    const reading::Number number = reading::integer_of_digits(integer, negative);
    if (number.kind == reading::Number::Kind::Float) return false;
    cell = number_cell(number);
    return true;
  }
  std::string_view rest = literal.substr(integer_end);
  std::string_view fraction;
  if (rest.starts_with('.')) {
    const std::size_t fraction_end = rest.find_first_of("eE");
    fraction = rest.substr(1, fraction_end == std::string_view::npos ? rest.npos : fraction_end - 1);
    rest = fraction_end == std::string_view::npos ? std::string_view{} : rest.substr(fraction_end);
  }
  std::int64_t exponent = 0;
  if (!rest.empty()) {  // e or E, a sign, digits
    rest.remove_prefix(1);
    const bool minus = rest.starts_with('-');
    if (minus || rest.starts_with('+')) rest.remove_prefix(1);
    for (const char c : rest) {
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), std::int64_t{1} << 52);
    }
    if (minus) exponent = -exponent;
  }
  const double magnitude = read_scaled_decimal(integer, fraction, exponent);
  cell = SortValue::from_float(negative ? -magnitude : magnitude);
  return true;
}

// Reads the value of a sort column's field into its cell: texts that
// unescaping changed are kept in `arena` (or in the cell, when short).
bool read_cell(LineParser& parser, SortValue& cell, std::string& decoded, TextArena& arena) {
  const std::size_t start = parser.position();
  if (parser.peek() == '"') {
    std::string_view raw;
    bool escaped = false;
    if (!parser.string(raw, escaped, &decoded)) return false;
    const std::string_view text = escaped ? std::string_view(decoded) : raw;
    if (text.size() > SortValue::max_text_size) return false;
    cell = SortValue::from_str(
        text.size() <= SortValue::inline_text_capacity || !escaped ? text : arena.store(text));
    return true;
  }
  // The reference reader's JSON also reads NaN (a missing value) and the
  // infinities.
  if (parser.word("NaN")) {
    cell = SortValue::none();
    return true;
  }
  // true and false read as the reference reads them: as their JSON text,
  // which is no number, no date and no placeholder.
  for (const std::string_view word : {std::string_view("true"), std::string_view("false")}) {
    if (parser.word(word)) {
      cell = SortValue::from_str(word);
      return true;
    }
  }
  if (parser.word("Infinity") || parser.word("-Infinity")) {
    const double infinity = std::numeric_limits<double>::infinity();
    cell = SortValue::from_float(parser.slice(start).starts_with('-') ? -infinity : infinity);
    return true;
  }
  ValueKind kind;
  if (!parser.value(1, kind) || kind == ValueKind::Other) return false;
  if (kind == ValueKind::Number) return json_number_cell(parser.slice(start), cell);
  cell = SortValue::none();  // null
  return true;
}

struct Block {
  std::vector<RecordSpan> records;
  std::vector<SortValue> cells;
  std::unique_ptr<TextArena> arena = std::make_unique<TextArena>();
  std::vector<bool> present;
  bool ok = true;
  std::size_t unread_line = SIZE_MAX;  // where the line that made it not ok starts
};

// Reads the lines that start in [from, to).
void scan_block(std::string_view input, std::size_t from, std::size_t to,
                std::span<const std::string> names, Block& block, WorkStop* stop) {
  const std::size_t columns = names.size();
  block.present.assign(columns, false);
  std::string decoded;
  std::string key;
  std::size_t next_check = from + WorkStop::check_bytes;
  std::size_t counted = from;
  for (std::size_t at = from; at < to;) {
    if (at >= next_check) {
      next_check = at + WorkStop::check_bytes;
      advanced(stop, at - counted);
      counted = at;
      if (should_stop(stop)) {
        block.ok = false;
        return;
      }
    }
    const void* found = std::memchr(input.data() + at, '\n', input.size() - at);
    const std::size_t end =
        found == nullptr
            ? input.size()
            : static_cast<std::size_t>(static_cast<const char*>(found) - input.data()) + 1;
    const std::string_view line = input.substr(at, end - at);
    const std::size_t record_begin = at;
    at = end;
    if (is_blank_line(line)) continue;
    LineParser parser(line);
    parser.skip_space();
    if (!parser.take('{')) {
      block.ok = false;
      block.unread_line = record_begin;
      return;
    }
    const std::size_t first_cell = block.cells.size();
    block.cells.resize(first_cell + columns);  // None: no such field
    const bool read = parser.items_until('}', [&] {
      std::string_view raw_name;
      bool escaped = false;
      if (!parser.member_name(raw_name, escaped, &key)) return false;
      const std::string_view name = escaped ? std::string_view(key) : raw_name;
      std::size_t column = columns;
      for (std::size_t k = 0; k < columns; ++k) {
        if (names[k] == name) column = k;
      }
      if (column == columns) {
        ValueKind ignored;
        return parser.value(1, ignored);
      }
      // A later field of the same name replaces an earlier one.
      block.present[column] = true;
      return read_cell(parser, block.cells[first_cell + column], decoded, *block.arena);
    });
    parser.skip_space();
    if (!read || !parser.at_end()) {
      block.ok = false;
      block.unread_line = record_begin;
      return;
    }
    block.records.push_back({record_begin, end});
  }
}

}  // namespace

bool is_blank_line(std::string_view line) noexcept {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
  });
}

std::string_view first_record_newline(std::string_view input,
                                      std::span<const RecordSpan> records) {
  if (records.empty()) return "\n";
  const RecordSpan& first = records.front();
  return input.substr(first.begin, first.end - first.begin).ends_with("\r\n") ? "\r\n" : "\n";
}

JsonLinesScan scan_json_lines(std::string_view input, std::span<const std::string> names,
                              std::size_t threads, std::size_t block, WorkStop* stop) {
  const std::size_t columns = names.size();
  const std::size_t count = std::max<std::size_t>(
      1, std::min(threads * 4, input.size() / std::max<std::size_t>(block, 1)));
  // Blocks start after a line break (lines never continue past one).
  std::vector<std::size_t> starts(count + 1, input.size());
  starts[0] = 0;
  for (std::size_t b = 1; b < count; ++b) {
    const std::size_t cut = input.size() / count * b;
    const void* found = std::memchr(input.data() + cut, '\n', input.size() - cut);
    starts[b] = found == nullptr
                    ? input.size()
                    : static_cast<std::size_t>(static_cast<const char*>(found) - input.data()) + 1;
  }
  for (std::size_t b = 1; b <= count; ++b) starts[b] = std::max(starts[b], starts[b - 1]);
  std::vector<Block> blocks(count);
  parallel_for(
      count, threads,
      [&](std::size_t b) { scan_block(input, starts[b], starts[b + 1], names, blocks[b], stop); },
      stop);
  JsonLinesScan scan;
  scan.present.assign(columns, false);
  for (const Block& part : blocks) {
    if (!part.ok || should_stop(stop)) {
      scan.status = ScanStatus::Unsure;
      if (!should_stop(stop)) scan.unread_line = part.unread_line;
      return scan;
    }
    for (std::size_t k = 0; k < columns; ++k) {
      if (part.present[k]) scan.present[k] = true;
    }
  }
  // Each block copied to its place on the threads and freed once copied, a
  // round of blocks at a time: the input's records are held about once.
  if (!join_blocks(scan.records, count, [&](std::size_t b) -> auto& { return blocks[b].records; },
                   threads, stop) ||
      !join_blocks(scan.cells, count, [&](std::size_t b) -> auto& { return blocks[b].cells; },
                   threads, stop)) {
    scan.status = ScanStatus::Unsure;
    return scan;
  }
  for (Block& part : blocks) scan.arenas.push_back(std::move(part.arena));
  return scan;
}

}  // namespace vesk::records
