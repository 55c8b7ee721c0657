#include "records/core/csv_scan.hpp"

#include <array>
#include <cstring>

namespace vesk::records {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// One field as written: its text between the quotes (or all of it), and
// whether a doubled quote inside must be made single.
struct RawField {
  std::string_view text;
  bool doubled_quotes;
};

struct RecordEnd {
  ScanStatus status = ScanStatus::Ok;
  FaultKind fault = FaultKind::QuoteExpected;  // for Fault
  std::size_t fault_at = 0;
  bool blank = false;
  std::size_t next = 0;  // first byte after the record and its line break
  std::size_t field_count = 0;
};

// Marks the bytes that end an unquoted field.
std::array<bool, 256> field_stops(char delimiter) {
  std::array<bool, 256> stops{};
  stops[static_cast<unsigned char>(delimiter)] = true;
  stops['\n'] = true;
  stops['\r'] = true;
  return stops;
}

class RecordReader {
 public:
  RecordReader(std::string_view input, char delimiter)
      : input_(input), delimiter_(delimiter), stops_(field_stops(delimiter)) {}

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
        bool doubled = false;
        std::size_t q = open;
        for (;;) {
          const void* found = q < size ? std::memchr(data + q, '"', size - q) : nullptr;
          if (found == nullptr) return faulty(FaultKind::UnclosedQuote, size);
          q = static_cast<std::size_t>(static_cast<const char*>(found) - data);
          if (q + 1 < size && data[q + 1] == '"') {
            doubled = true;
            q += 2;
            continue;
          }
          break;
        }
        on_field(end.field_count++, RawField{input_.substr(open, q - open), doubled});
        after = q + 1;
        if (after < size && data[after] != delimiter_ && data[after] != '\n' && data[after] != '\r')
          return faulty(FaultKind::QuoteExpected, after);
      } else {
        std::size_t q = p;
        while (q < size && !stops_[static_cast<unsigned char>(data[q])]) ++q;
        on_field(end.field_count++, RawField{input_.substr(p, q - p), false});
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
  std::array<bool, 256> stops_;
};

std::string unquoted(RawField field) {
  if (!field.doubled_quotes) return std::string(field.text);
  std::string text;
  text.reserve(field.text.size());
  for (std::size_t i = 0; i < field.text.size(); ++i) {
    text.push_back(field.text[i]);
    if (field.text[i] == '"') ++i;  // the second quote of a pair
  }
  return text;
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view input) noexcept {
  return input.substr(0, byte_order_mark.size()) == byte_order_mark
             ? input.substr(byte_order_mark.size())
             : input;
}

HeaderScan scan_header(std::string_view input, char delimiter) {
  const RecordReader reader(input, delimiter);
  HeaderScan header;
  std::size_t at = 0;
  while (at < input.size()) {
    std::vector<std::string> names;
    const RecordEnd end =
        reader.read(at, [&](std::size_t, RawField field) { names.push_back(unquoted(field)); });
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

BodyScan scan_body(std::string_view input, std::size_t from, std::size_t to, char delimiter,
                   std::span<const int> wanted, std::size_t columns,
                   std::vector<RecordSpan>& records, std::vector<SortValue>& cells,
                   TextArena& arena, WorkStop* stop) {
  const RecordReader reader(input, delimiter);
  const std::size_t width = wanted.size();
  BodyScan scan;
  std::size_t at = from;
  std::size_t next_check = from + WorkStop::check_bytes;
  std::string scratch;
  while (at < to) {
    if (at >= next_check) {
      next_check = at + WorkStop::check_bytes;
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
      if (field.text.size() > SortValue::max_text_size) {
        too_long = true;
        return;
      }
      SortValue& cell = cells[first_cell + static_cast<std::size_t>(wanted[index])];
      if (!field.doubled_quotes) {
        cell = SortValue::from_str(field.text);
        return;
      }
      scratch = unquoted(field);
      cell = SortValue::from_str(scratch.size() <= SortValue::inline_text_capacity
                                     ? std::string_view(scratch)
                                     : arena.store(scratch));
    });
    const bool miscounted = end.status == ScanStatus::Ok && !end.blank && end.field_count != width;
    if (end.status == ScanStatus::Fault || miscounted) {
      cells.resize(first_cell);
      scan.status = ScanStatus::Fault;
      scan.fault.kind = miscounted ? FaultKind::FieldCount : end.fault;
      scan.fault.record = at;
      scan.fault.at = miscounted ? at : end.fault_at;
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
    } else {
      records.push_back({at, end.next});
    }
    at = end.next;
  }
  scan.next = at;
  return scan;
}

}  // namespace vesk::records
