#include "records/core/csv_scan.hpp"

#include <array>
#include <cstring>

namespace vesk::records {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// One field as written: its text between the quotes (or all of it), and
// whether an escape or a doubled quote inside must be undone.
struct RawField {
  std::string_view text;
  bool escaped;
  bool quoted;
};

struct RecordEnd {
  ScanStatus status = ScanStatus::Ok;
  FaultKind fault = FaultKind::QuoteExpected;  // for Fault
  std::size_t fault_at = 0;
  bool blank = false;
  std::size_t next = 0;  // first byte after the record and its line break
  std::size_t field_count = 0;
};

// Marks the bytes that end an unquoted field, or (a backslash) interrupt it.
std::array<bool, 256> field_stops(const CsvDialect& dialect) {
  std::array<bool, 256> stops{};
  stops[static_cast<unsigned char>(dialect.delimiter)] = true;
  stops['\n'] = true;
  stops['\r'] = true;
  if (dialect.backslash_escapes) stops['\\'] = true;
  return stops;
}

class RecordReader {
 public:
  explicit RecordReader(std::string_view input, const CsvDialect& dialect)
      : input_(input),
        delimiter_(dialect.delimiter),
        backslash_(dialect.backslash_escapes),
        stops_(field_stops(dialect)) {}

  // Reads the record at `at`, handing each field to on_field(index, RawField).
  template <class OnField>
  RecordEnd read(std::size_t at, OnField&& on_field) const {
    const char* const data = input_.data();
    const std::size_t size = input_.size();
    RecordEnd end;
    if (data[at] == '\n') return blank(at + 1);
    if (data[at] == '\r') {
      if (at + 1 < size && data[at + 1] == '\n') return blank(at + 2);
      return carriage_return(at);
    }
    std::size_t p = at;
    for (;;) {
      std::size_t after;  // the position of the byte after the field
      if (p < size && data[p] == '"') {
        const std::size_t open = p + 1;
        bool escaped = false;
        std::size_t q = open;
        for (;;) {
          q = next_quote_or_escape(q);
          if (q == size) return faulty(FaultKind::UnclosedQuote, size);
          if (data[q] == '\\') {
            // An escape as the last byte is an unterminated field.
            if (q + 1 == size) return unsure();
            escaped = true;
            q += 2;
            continue;
          }
          if (q + 1 < size && data[q + 1] == '"') {
            escaped = true;
            q += 2;
            continue;
          }
          break;
        }
        on_field(end.field_count++, RawField{input_.substr(open, q - open), escaped, true});
        after = q + 1;
        if (after < size && data[after] != delimiter_ && data[after] != '\n' && data[after] != '\r')
          return faulty(FaultKind::QuoteExpected, after);
      } else {
        std::size_t q = p;
        bool escaped = false;
        bool line_break_escaped = false;  // the field's last escape took a line break
        for (;;) {
          while (q < size && !stops_[static_cast<unsigned char>(data[q])]) ++q;
          if (q == size || data[q] != '\\') break;
          if (q + 1 == size) return unsure();  // an escape of nothing: an error
          line_break_escaped = data[q + 1] == '\n' || data[q + 1] == '\r';
          escaped = true;
          q += 2;
        }
        // After an escaped line break the reference reader reads the field
        // on past the end of a line, until a delimiter, a line break or
        // another escape; the end of the input there is an error.
        if (q == size && line_break_escaped) return unsure();
        on_field(end.field_count++, RawField{input_.substr(p, q - p), escaped, false});
        after = q;
      }
      if (after == size) {
        end.next = size;
        return end;
      }
      const char stop = data[after];
      if (stop == delimiter_) {
        p = after + 1;
        continue;
      }
      if (stop == '\n') {
        end.next = after + 1;
        return end;
      }
      // "\r": only as the start of "\r\n".
      if (after + 1 < size && data[after + 1] == '\n') {
        end.next = after + 2;
        return end;
      }
      return carriage_return(after);
    }
  }

 private:
  // The first quote (or, with backslash escapes, backslash) from `at` on, or the end.
  std::size_t next_quote_or_escape(std::size_t at) const noexcept {
    const char* const data = input_.data();
    const std::size_t size = input_.size();
    if (!backslash_) {
      const void* found = at < size ? std::memchr(data + at, '"', size - at) : nullptr;
      if (found == nullptr) return size;
      return static_cast<std::size_t>(static_cast<const char*>(found) - data);
    }
    while (at < size && data[at] != '"' && data[at] != '\\') ++at;
    return at;
  }

  static RecordEnd blank(std::size_t next) {
    RecordEnd end;
    end.blank = true;
    end.next = next;
    return end;
  }
  static RecordEnd unsure() {
    RecordEnd end;
    end.status = ScanStatus::Unsure;
    return end;
  }
  static RecordEnd faulty(FaultKind kind, std::size_t at) {
    RecordEnd end;
    end.status = ScanStatus::Fault;
    end.fault = kind;
    end.fault_at = at;
    return end;
  }
  // A "\r" that no "\n" follows: a mistake, but for a "\r" before another
  // one or at the end of the input, which the reference reader takes as
  // ending the line.
  RecordEnd carriage_return(std::size_t at) const {
    if (at + 1 == input_.size() || input_[at + 1] == '\r') return unsure();
    return faulty(FaultKind::CarriageReturnAlone, at);
  }

  std::string_view input_;
  char delimiter_;
  bool backslash_;
  std::array<bool, 256> stops_;
};

// The field's text with its escapes and doubled quotes undone, into `out`.
void unescape(RawField field, bool backslash, std::string& out) {
  out.clear();
  out.reserve(field.text.size());
  for (std::size_t i = 0; i < field.text.size(); ++i) {
    const char c = field.text[i];
    // The reader saw to it that an escape or a doubled quote is whole.
    if ((backslash && c == '\\') || (field.quoted && c == '"')) ++i;
    out.push_back(field.text[i]);
  }
}

// The value of a field: a view of the input when it is the text as written,
// else the text unescaped (and decoded) in `scratch`, or in `decoded`.
std::string_view field_value(RawField field, const CsvDialect& dialect, std::string& scratch,
                             std::string& decoded) {
  std::string_view value = field.text;
  if (field.escaped) {
    unescape(field, dialect.backslash_escapes, scratch);
    value = scratch;
  }
  if (dialect.characters != nullptr && ByteCharacters::beyond_ascii(value)) {
    dialect.characters->decode(value, decoded);
    value = decoded;
  }
  return value;
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view input) noexcept {
  return input.substr(0, byte_order_mark.size()) == byte_order_mark
             ? input.substr(byte_order_mark.size())
             : input;
}

HeaderScan scan_header(std::string_view input, const CsvDialect& dialect) {
  const RecordReader reader(input, dialect);
  std::string scratch;
  std::string decoded;
  HeaderScan header;
  std::size_t at = 0;
  while (at < input.size()) {
    std::vector<std::string> names;
    const RecordEnd end =
        reader.read(at, [&](std::size_t, RawField field) {
          names.emplace_back(field_value(field, dialect, scratch, decoded));
        });
    if (end.status != ScanStatus::Ok) {
      header.status = end.status;
      header.fault.kind = end.fault;
      header.fault.record = at;
      header.fault.at = end.fault_at;
      return header;
    }
    if (!end.blank) {
      header.found = true;
      header.names = std::move(names);
      header.text = input.substr(at, end.next - at);
      header.crlf = header.text.ends_with("\r\n");
      header.body_start = end.next;
      return header;
    }
    at = end.next;
  }
  return header;
}

InputFault fault_before_bad_bytes(std::size_t bad, std::size_t bad_line, ScanStatus scanned,
                                  const InputFault& fault) {
  if (scanned == ScanStatus::Fault && fault.kind != FaultKind::UnclosedQuote) return fault;
  InputFault found;
  found.kind = FaultKind::NotUtf8;
  found.at = bad;
  found.record = scanned == ScanStatus::Fault ? fault.record : bad_line;
  return found;
}

BodyScan scan_body(std::string_view input, std::size_t from, std::size_t to,
                   const CsvDialect& dialect,
                   std::span<const int> wanted, std::size_t columns,
                   std::vector<RecordSpan>& records, std::vector<SortValue>& cells,
                   TextArena& arena, WorkStop* stop, RecordFilter* filter) {
  const RecordReader reader(input, dialect);
  const std::size_t width = wanted.size();
  BodyScan scan;
  std::size_t at = from;
  std::size_t next_check = from + WorkStop::check_bytes;
  std::string scratch;
  std::string decoded;
  std::size_t counted = from;
  while (at < to) {
    if (at >= next_check) {
      next_check = at + WorkStop::check_bytes;
      advanced(stop, at - counted);
      counted = at;
      if (should_stop(stop)) {
        scan.status = ScanStatus::Unsure;
        return scan;
      }
    }
    const std::size_t first_cell = cells.size();
    cells.resize(first_cell + columns);
    bool too_long = false;
    const RecordEnd end = reader.read(at, [&](std::size_t index, RawField field) {
      if (index >= width || wanted[index] < 0) return;
      const std::string_view value = field_value(field, dialect, scratch, decoded);
      if (value.size() > SortValue::max_text_size) {
        too_long = true;
        return;
      }
      SortValue& cell = cells[first_cell + static_cast<std::size_t>(wanted[index])];
      if (value.data() == field.text.data()) {
        cell = SortValue::from_str(value);
        return;
      }
      cell = SortValue::from_str(value.size() <= SortValue::inline_text_capacity
                                     ? value
                                     : arena.store(value));
    });
    const bool miscounted = end.status == ScanStatus::Ok && !end.blank && end.field_count != width;
    if (end.status == ScanStatus::Fault || miscounted) {
      cells.resize(first_cell);
      scan.status = ScanStatus::Fault;
      scan.fault.kind = miscounted ? FaultKind::FieldCount : end.fault;
      scan.fault.record = at;
      // Its fields are counted once the record is read to its last line.
      scan.fault.at = miscounted ? end.next - 1 : end.fault_at;
      scan.fault.fields = end.field_count;
      scan.fault.width = width;
      return scan;
    }
    if (end.status != ScanStatus::Ok || too_long) {
      cells.resize(first_cell);
      scan.status = ScanStatus::Unsure;
      return scan;
    }
    if (end.blank) {
      cells.resize(first_cell);
    } else if (filter != nullptr &&
               !filter->keep(std::span<const SortValue>(cells).subspan(first_cell, columns))) {
      cells.resize(first_cell);
      if (filter->given_up()) {
        scan.status = ScanStatus::Unsure;
        return scan;
      }
    } else {
      records.push_back({at, end.next});
    }
    at = end.next;
  }
  scan.next = at;
  return scan;
}

}  // namespace vesk::records
