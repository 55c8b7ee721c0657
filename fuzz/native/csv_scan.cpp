// libFuzzer target for the delimited-text scanner (records/core: csv_scan,
// parallel_scan, byte_characters) in each dialect: quotes doubled or escaped
// with a backslash, UTF-8 or a single-byte encoding, any delimiter.
//
// The first two bytes choose the dialect, the threads and the block size;
// the rest is the text. It is read three ways: by a model of the reference
// reader (the state machine of CPython's csv module with strict quoting,
// fed line by line as the command feeds it), by the scanner on one thread,
// and by the scanner in parallel blocks down to one byte. The scanner may
// leave any text to the reference reader (Unsure) and stops at a mistake
// (Fault) that the reference meets too (or a record of another width than
// the header's, which the model does not count), but what it reads must
// be what the model reads, record by record and field by field, and the
// parallel scan must give exactly what the sequential one gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/core/byte_characters.hpp"
#include "records/core/csv_scan.hpp"
#include "records/core/parallel_scan.hpp"

namespace {

using namespace vesk;
using namespace vesk::records;

struct ModelRecord {
  std::vector<std::string> fields;
  std::size_t begin;
  std::size_t end;
};

enum class State {
  StartRecord, StartField, EscapedChar, InField, InQuotedField, EscapeInQuotedField,
  QuoteInQuotedField, EatCrnl, AfterEscapedCrnl
};

// The records of `text` as the csv module reads them (strict, doubled
// quotes, with or without a backslash as its escape character), blank rows
// left out; nullopt where it raises an error.
std::optional<std::vector<ModelRecord>> model_records(std::string_view text, char delimiter,
                                                      bool backslash) {
  constexpr int eol = -1;
  std::vector<ModelRecord> records;
  std::vector<std::string> fields;
  std::string field;
  State state = State::StartRecord;
  std::size_t record_begin = 0;
  const auto save = [&] {
    fields.push_back(field);
    field.clear();
  };
  // Returns false on an error.
  const auto step = [&](int c) -> bool {
    const bool line_break = c == '\n' || c == '\r';
    switch (state) {
      case State::StartRecord:
        if (c == eol) return true;
        if (line_break) {
          state = State::EatCrnl;
          return true;
        }
        state = State::StartField;
        [[fallthrough]];
      case State::StartField:
        if (line_break || c == eol) {
          save();
          state = c == eol ? State::StartRecord : State::EatCrnl;
        } else if (c == '"') {
          state = State::InQuotedField;
        } else if (backslash && c == '\\') {
          state = State::EscapedChar;
        } else if (c == delimiter) {
          save();
        } else {
          field.push_back(static_cast<char>(c));
          state = State::InField;
        }
        return true;
      case State::EscapedChar:
        if (line_break) {
          field.push_back(static_cast<char>(c));
          state = State::AfterEscapedCrnl;
          return true;
        }
        field.push_back(c == eol ? '\n' : static_cast<char>(c));
        state = State::InField;
        return true;
      case State::AfterEscapedCrnl:
        if (c == eol) return true;
        [[fallthrough]];
      case State::InField:
        if (line_break || c == eol) {
          save();
          state = c == eol ? State::StartRecord : State::EatCrnl;
        } else if (backslash && c == '\\') {
          state = State::EscapedChar;
        } else if (c == delimiter) {
          save();
          state = State::StartField;
        } else {
          field.push_back(static_cast<char>(c));
        }
        return true;
      case State::InQuotedField:
        if (c == eol) {
        } else if (backslash && c == '\\') {
          state = State::EscapeInQuotedField;
        } else if (c == '"') {
          state = State::QuoteInQuotedField;
        } else {
          field.push_back(static_cast<char>(c));
        }
        return true;
      case State::EscapeInQuotedField:
        field.push_back(c == eol ? '\n' : static_cast<char>(c));
        state = State::InQuotedField;
        return true;
      case State::QuoteInQuotedField:
        if (c == '"') {
          field.push_back('"');
          state = State::InQuotedField;
        } else if (c == delimiter) {
          save();
          state = State::StartField;
        } else if (line_break || c == eol) {
          save();
          state = c == eol ? State::StartRecord : State::EatCrnl;
        } else {
          return false;  // "',' expected after '\"'"
        }
        return true;
      case State::EatCrnl:
        if (line_break) return true;
        if (c == eol) {
          state = State::StartRecord;
          return true;
        }
        return false;  // "new-line character seen in unquoted field"
    }
    return false;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    if (state == State::StartRecord) {
      record_begin = at;
      fields.clear();
      field.clear();
    }
    const std::size_t newline = text.find('\n', at);
    const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline + 1;
    for (std::size_t i = at; i < line_end; ++i) {
      if (!step(static_cast<unsigned char>(text[i]))) return std::nullopt;
    }
    if (!step(eol)) return std::nullopt;
    at = line_end;
    if (state == State::StartRecord && !fields.empty()) {
      records.push_back({fields, record_begin, at});
    }
  }
  // The input ends inside a record: "unexpected end of data".
  if (state != State::StartRecord) return std::nullopt;
  return records;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "csv_scan: %s\n", what);
  std::abort();
}

std::string decoded(std::string_view bytes, const ByteCharacters* characters) {
  if (characters == nullptr) return std::string(bytes);
  std::string text;
  characters->decode(bytes, text);
  return text;
}

// latin-1: each byte the code point of its value.
const ByteCharacters& latin_1() {
  static const ByteCharacters characters = [] {
    std::string table;
    for (unsigned byte = 0; byte < 256; ++byte) {
      if (byte < 0x80) {
        table += {'\1', static_cast<char>(byte), '\0', '\0'};
      } else {
        table += {'\2', static_cast<char>(0xC0 | (byte >> 6)),
                  static_cast<char>(0x80 | (byte & 0x3F)), '\0'};
      }
    }
    const std::optional<ByteCharacters> built = ByteCharacters::from_table(table);
    if (!built) fail("the latin-1 table was refused");
    return *built;
  }();
  return characters;
}

constexpr char delimiters[] = {',', '\t', ';', '|'};
constexpr std::size_t blocks[] = {1, 2, 3, 5, 8, 17, 64, 1 << 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t dialect_byte = data[0];
  const std::uint8_t speed = data[1];
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const bool backslash = (dialect_byte & 1) != 0;
  const ByteCharacters* characters = (dialect_byte & 2) != 0 ? &latin_1() : nullptr;
  const CsvDialect dialect(delimiters[(dialect_byte >> 2) & 3], backslash, characters);
  const std::size_t threads = 1 + (speed & 7);
  const std::size_t block = blocks[(speed >> 3) & 7];

  const std::optional<std::vector<ModelRecord>> model =
      model_records(text, dialect.delimiter, backslash);
  const HeaderScan header = scan_header(text, dialect);
  if (header.status != ScanStatus::Ok) return 0;
  if (!header.found) {
    if (model && !model->empty()) fail("no header found where the model reads records");
    return 0;
  }
  const std::size_t width = header.names.size();
  std::vector<int> wanted(width);
  for (std::size_t f = 0; f < width; ++f) wanted[f] = static_cast<int>(f);
  std::vector<RecordSpan> records;
  std::vector<SortValue> cells;
  TextArena arena;
  const BodyScan one = scan_body(text, header.body_start, text.size(), dialect, wanted, width,
                                 records, cells, arena);
  const ParallelBody many =
      scan_body_parallel(text, header.body_start, dialect, wanted, width, threads, block);
  if (many.scan.status != one.status) fail("the parallel scan and the sequential scan disagree");
  if (one.status == ScanStatus::Fault) {
    if (many.scan.fault.kind != one.fault.kind || many.scan.fault.record != one.fault.record ||
        many.scan.fault.at != one.fault.at)
      fail("the parallel scan found another first mistake");
    // A mistake in quoting or line ends is one the reference meets too.
    if (one.fault.kind != FaultKind::FieldCount && model)
      fail("the scanner found a mistake in a text that the reference reads");
  }
  if (one.status != ScanStatus::Ok) return 0;
  if (many.records.size() != records.size() || many.cells.size() != cells.size())
    fail("the parallel scan found other records");
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (many.records[i].begin != records[i].begin || many.records[i].end != records[i].end)
      fail("the parallel scan found other record bounds");
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (many.cells[i].as_str() != cells[i].as_str()) fail("the parallel scan read other fields");
  }

  // What the scanner read must be what the reference reads.
  if (!model) fail("the scanner read a text that the reference refuses");
  if (model->size() != records.size() + 1) fail("the scanner found another number of records");
  const ModelRecord& first = model->front();
  if (first.fields.size() != width) fail("the header has other fields");
  for (std::size_t f = 0; f < width; ++f) {
    if (decoded(first.fields[f], characters) != header.names[f]) fail("a header name differs");
  }
  if (first.begin != static_cast<std::size_t>(header.text.data() - text.data()) ||
      first.end != header.body_start)
    fail("the header lies elsewhere");
  for (std::size_t r = 0; r < records.size(); ++r) {
    const ModelRecord& expected = (*model)[r + 1];
    if (expected.begin != records[r].begin || expected.end != records[r].end)
      fail("a record lies elsewhere");
    if (expected.fields.size() != width) fail("a record of another width was read");
    for (std::size_t f = 0; f < width; ++f) {
      if (decoded(expected.fields[f], characters) != cells[r * width + f].as_str())
        fail("a field reads otherwise");
    }
  }
  return 0;
}
