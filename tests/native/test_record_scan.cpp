// The record scanner on one thread and on many agree on every cut of an
// input; the UTF-8 check agrees with a byte-by-byte decoder on every block
// size; the spilled runs merge stably.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "records/core/byte_characters.hpp"
#include "records/core/csv_scan.hpp"
#include "records/core/ordered_output.hpp"
#include "records/core/parallel_scan.hpp"
#include "records/core/spill_runs.hpp"
#include "records/core/utf8_check.hpp"

using namespace vesk;
using namespace vesk::records;

namespace {

// Builds a header and `rows` records of three fields. The field choices cover a quoted comma, a
// doubled quote, a line break or CR LF inside quotes, empty and empty-quoted fields, and a bare
// quote inside an unquoted field. About one record in four ends in CR LF, and about one in nine is
// followed by an empty line.
std::string random_csv(std::mt19937_64& random, std::size_t rows) {
  static const char* const fields[] = {"a", "\"b,c\"", "\"q\"\"x\"", "\"line\nbreak\"", "",
                                       "\"\"", "d\"e", "12", "\"crlf\r\nin\""};
  std::string text = "x,y,z\n";
  for (std::size_t r = 0; r < rows; ++r) {
    for (int f = 0; f < 3; ++f) {
      if (f) text += ',';
      text += fields[random() % std::size(fields)];
    }
    text += random() % 4 == 0 ? "\r\n" : "\n";
    if (random() % 9 == 0) text += "\n";
  }
  return text;
}

// Cells are compared by their text, so two scans that store their bytes in different places still
// compare equal when their contents match.
std::vector<std::string> texts_of(const std::vector<SortValue>& cells) {
  std::vector<std::string> texts;
  for (const SortValue& cell : cells) texts.emplace_back(cell.as_str());
  return texts;
}

}  // namespace

TEST_CASE("parallel scan equals the sequential scan at every block size") {
  std::mt19937_64 random(7);
  for (int round = 0; round < 40; ++round) {
    const std::string text = random_csv(random, 1 + random() % 200);
    const HeaderScan header = scan_header(text, ',');
    CHECK(header.found);
    // Both scans get the same selection and the same count, so their cells line up one to one.
    const std::vector<int> wanted = {1, -1, 0};
    std::vector<RecordSpan> records;
    std::vector<SortValue> cells;
    TextArena arena;
    const BodyScan one = scan_body(text, header.body_start, text.size(), ',', wanted, 2, records,
                                   cells, arena);
    CHECK(one.status == ScanStatus::Ok);
    // Blocks from 1 byte to 1000 put the cuts inside quoted fields, between CR and LF, and at
    // record starts, as well as giving a single block for short inputs.
    for (const std::size_t block : {1, 3, 17, 64, 1000}) {
      for (const std::size_t threads : {2, 5}) {
        const ParallelBody many =
            scan_body_parallel(text, header.body_start, ',', wanted, 2, threads, block);
        CHECK(many.scan.status == ScanStatus::Ok);
        CHECK_EQ(many.records.size(), records.size());
        // Bounded by both sizes, so a size mismatch already reported above does not read past
        // either vector.
        for (std::size_t i = 0; i < records.size() && i < many.records.size(); ++i) {
          CHECK_EQ(many.records[i].begin, records[i].begin);
          CHECK_EQ(many.records[i].end, records[i].end);
        }
        CHECK(texts_of(many.cells) == texts_of(cells));
      }
    }
  }
}

// Builds the same three-field layout as random_csv, but from fields with escaped quotes, escaped
// commas, escaped LF and CR LF, and doubled quotes.
std::string random_backslash_csv(std::mt19937_64& random, std::size_t rows) {
  // Runs of backslashes of either parity before quotes and line breaks, so
  // that a block may begin anywhere in them.
  static const char* const fields[] = {
      "a",      "\"b\\\"c\"", "\\\\\\\"x",   "\"\\\\\"",       "d\\,e",
      "p\\\nq", "\"l\\\ni\"", "\"\"\"\"", "\\\"", "r\\\r\\\ns", "\"\\\\\\\\\\\"\"", ""};
  std::string text = "x,y,z\n";
  for (std::size_t r = 0; r < rows; ++r) {
    for (int f = 0; f < 3; ++f) {
      if (f) text += ',';
      text += fields[random() % std::size(fields)];
    }
    text += random() % 4 == 0 ? "\r\n" : "\n";
  }
  return text;
}

TEST_CASE("backslash escapes: parallel scans at every block size equal the sequential scan") {
  std::mt19937_64 random(13);
  // The second argument turns on backslash escapes for the header scan and for both body scans.
  const CsvDialect dialect(',', true);
  for (int round = 0; round < 40; ++round) {
    const std::string text = random_backslash_csv(random, 1 + random() % 200);
    const HeaderScan header = scan_header(text, dialect);
    CHECK(header.found);
    const std::vector<int> wanted = {0, 1, 2};
    std::vector<RecordSpan> records;
    std::vector<SortValue> cells;
    TextArena arena;
    const BodyScan one = scan_body(text, header.body_start, text.size(), dialect, wanted, 3,
                                   records, cells, arena);
    CHECK(one.status == ScanStatus::Ok);
    for (const std::size_t block : {1, 2, 3, 17, 1000}) {
      const ParallelBody many =
          scan_body_parallel(text, header.body_start, dialect, wanted, 3, 4, block);
      CHECK(many.scan.status == ScanStatus::Ok);
      CHECK_EQ(many.records.size(), records.size());
      CHECK(texts_of(many.cells) == texts_of(cells));
    }
  }
}

TEST_CASE("every cut of an input finds its first mistake, as one thread does") {
  std::mt19937_64 random(11);
  static const char* const mistakes[] = {"\"a\"x", "b\rc", ",extra", "\"open"};
  for (int round = 0; round < 60; ++round) {
    std::string text = random_csv(random, 1 + random() % 120);
    // Mistakes at the start of records (and, once, a quote left open to the end).
    const std::size_t count = 1 + random() % 3;
    for (std::size_t m = 0; m < count; ++m) {
      // Searches for the next LF from a random offset and inserts just after it, so each mistake
      // starts a record. When no LF lies past the offset, no more mistakes are inserted in this
      // round.
      std::size_t at = text.find('\n', random() % text.size());
      if (at == std::string::npos) break;
      text.insert(at + 1, mistakes[random() % std::size(mistakes)]);
    }
    const HeaderScan header = scan_header(text, ',');
    // Only inputs whose header scans cleanly go on to compare body faults.
    if (header.status != ScanStatus::Ok) continue;
    const std::vector<int> wanted = {1, -1, 0};
    std::vector<RecordSpan> records;
    std::vector<SortValue> cells;
    TextArena arena;
    const BodyScan one = scan_body(text, header.body_start, text.size(), ',', wanted, 2, records,
                                   cells, arena);
    for (const std::size_t block : {1, 3, 17, 64, 1000}) {
      for (const std::size_t threads : {2, 5}) {
        const ParallelBody many =
            scan_body_parallel(text, header.body_start, ',', wanted, 2, threads, block);
        CHECK(many.scan.status == one.status);
        // The status was already compared above. The fault's details are compared only when both
        // scans report Fault, since they mean nothing otherwise.
        if (one.status != ScanStatus::Fault || many.scan.status != ScanStatus::Fault) continue;
        CHECK(many.scan.fault.kind == one.fault.kind);
        CHECK_EQ(many.scan.fault.record, one.fault.record);
        CHECK_EQ(many.scan.fault.at, one.fault.at);
        CHECK_EQ(many.scan.fault.fields, one.fault.fields);
      }
    }
  }
}

TEST_CASE("backslash escapes and single-byte characters read as the reference reads them") {
  std::string table;
  // Each byte gets four table bytes: a count, then the UTF-8 form of the code point equal to the
  // byte, padded with zeros. For example, 0xE9 gives 2, then 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
  // 0xA9.
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (byte < 0x80) {
      table += {'\1', static_cast<char>(byte), '\0', '\0'};
    } else {
      table += {'\2', static_cast<char>(0xC0 | (byte >> 6)),
                static_cast<char>(0x80 | (byte & 0x3F)), '\0'};
    }
  }
  const std::optional<ByteCharacters> latin_1 = ByteCharacters::from_table(table);
  CHECK(latin_1.has_value());
  // Dropping the first entry leaves 255 entries, and the table is then refused.
  CHECK(!ByteCharacters::from_table(table.substr(4)).has_value());
  // After the two-byte header "h\n", the three records exercise three cases. The first has an
  // escaped quote and a doubled quote inside quotes. The second has an escaped comma, an escaped
  // backslash and an escaped line break. The third shows byte 0xE9 turned into its two-byte UTF-8
  // form.
  const std::string text = "h\n\"a\\\"b\"\"c\"\na\\,\\\\\\\nb\n\xe9\\\"\"\n";
  const CsvDialect dialect(',', true, &*latin_1);
  std::vector<RecordSpan> records;
  std::vector<SortValue> cells;
  TextArena arena;
  const std::vector<int> wanted = {0};
  const BodyScan scan =
      scan_body(text, 2, text.size(), dialect, wanted, 1, records, cells, arena);
  CHECK(scan.status == ScanStatus::Ok);
  const std::vector<std::string> expected = {"a\"b\"c", "a,\\\nb", "\xc3\xa9\"\""};
  CHECK(texts_of(cells) == expected);
  // Left to the reference reader, which reports an error: an escape of
  // nothing, and the end of the input after an escaped line break.
  const std::string broken_texts[] = {"h\na\\", "h\n\"a\\", "h\na\\\nb", "h\na\\\rb"};
  for (const std::string& broken : broken_texts) {
    std::vector<RecordSpan> none;
    std::vector<SortValue> no_cells;
    const BodyScan left =
        scan_body(broken, 2, broken.size(), dialect, wanted, 1, none, no_cells, arena);
    // These inputs must come back Unsure rather than Ok or Fault, so that the reference reader
    // makes the call.
    CHECK(left.status == ScanStatus::Unsure);
  }
  // Mistakes worded as in the common dialect: a quote never closed, and a
  // backslash after a closing quote.
  const std::pair<std::string, FaultKind> mistakes[] = {
      {"h\n\"a\\\"b\n", FaultKind::UnclosedQuote}, {"h\n\"a\"\\,b\n", FaultKind::QuoteExpected}};
  for (const auto& [broken, kind] : mistakes) {
    std::vector<RecordSpan> none;
    std::vector<SortValue> no_cells;
    const BodyScan found =
        scan_body(broken, 2, broken.size(), dialect, wanted, 1, none, no_cells, arena);
    CHECK(found.status == ScanStatus::Fault);
    CHECK(found.fault.kind == kind);
  }
}

TEST_CASE("the first bytes that are no UTF-8 are where a strict decoder stops") {
  // Each pair is an input and the length of its longest valid UTF-8 prefix. The last input needs
  // its explicit length of 4, because it holds a NUL byte that is counted as valid.
  const std::pair<std::string, std::size_t> cases[] = {
      {"abc", 3},           {"a\xff", 1},         {"\xc3\xa9\xc3", 2},   {"\xed\xa0\x80x", 0},
      {"\xe0\x80\x80", 0}, {"\xf4\x90\x80\x80", 0}, {"x\xf0\x9f\x98\x80\xc0", 5}, {std::string("a\0b\x80", 4), 3},
  };
  for (const auto& [bytes, valid] : cases) CHECK_EQ(utf8_prefix(bytes), valid);
}

// Every seventh record puts quotes in unquoted positions and spans a line break. A 16-byte cut can
// therefore guess wrongly whether it starts inside quotes, yet the status and the record count
// must still match the sequential scan.
TEST_CASE("a stray quote misleads the parity guess but not the result") {
  std::string text = "x,y\n";
  for (int i = 0; i < 300; ++i) text += i % 7 == 0 ? "a\"b,\"c\nd\"\n" : "p,q\n";
  const HeaderScan header = scan_header(text, ',');
  std::vector<RecordSpan> records;
  std::vector<SortValue> cells;
  TextArena arena;
  const std::vector<int> wanted = {0, 1};
  const BodyScan one = scan_body(text, header.body_start, text.size(), ',', wanted, 2, records,
                                 cells, arena);
  const ParallelBody many = scan_body_parallel(text, header.body_start, ',', wanted, 2, 4, 16);
  CHECK(one.status == many.scan.status);
  CHECK_EQ(many.records.size(), records.size());
}

TEST_CASE("UTF-8 check on blocks agrees with the whole check") {
  std::mt19937_64 random(11);
  const std::string pieces[] = {"a", "é", "日", "😀", "\xff", "\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                "\xe0\x80\x80", std::string(1, '\0'), "\x80", "z\n"};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const std::size_t count = random() % 40;
    for (std::size_t i = 0; i < count; ++i) {
      // Three picks in four come from the first four pieces; otherwise any of the twelve is taken.
      // The resulting texts mix valid ones with ones broken by a bad or cut sequence.
      text += pieces[random() % 4 == 0 ? random() % std::size(pieces) : random() % 4];
    }
    const bool whole = is_plain_utf8(text);
    // Blocks of 1 to 8 bytes, spread over 4 threads, split multi-byte characters across the block
    // edges.
    for (const std::size_t block : {1, 2, 3, 5, 8}) CHECK_EQ(is_plain_utf8(text, 4, block), whole);
  }
}

TEST_CASE("runs merge by key, equal keys in run order") {
  char path_a[] = "/tmp/vesk-run-a-XXXXXX";
  char path_b[] = "/tmp/vesk-run-b-XXXXXX";
  const int a = mkstemp(path_a);
  const int b = mkstemp(path_b);
  // Each file is unlinked right after mkstemp. Its descriptor stays usable and the file goes away
  // when the descriptor is closed.
  unlink(path_a);
  unlink(path_b);
  const std::string text = "r1\nr2\nr3\nr4\n";
  // Each span is three bytes and includes its line break.
  const std::vector<RecordSpan> records = {{0, 3}, {3, 6}, {6, 9}, {9, 12}};
  const std::vector<SortValue> keys = {SortValue::from_int(1), SortValue::from_int(2),
                                       SortValue::from_int(1), SortValue::none()};
  // Each run is already in order, with the missing key first. The expected output shows the merge
  // result: the missing r4 first, then r1 from run a before r3 from run b (both with key 1), then
  // r2 with key 2.
  const std::vector<KeyedHandle> first = {{0, 0}, {0, 1}};
  const std::vector<KeyedHandle> second = {{0, 3}, {0, 2}};
  CHECK_EQ(write_run(a, text, records, first, keys, 1, "\n"), 0);
  CHECK_EQ(write_run(b, text, records, second, keys, 1, "\n"), 0);
  // write_run leaves each file offset at its end, so both files are rewound before the merge reads
  // them.
  lseek(a, 0, SEEK_SET);
  lseek(b, 0, SEEK_SET);
  char out_path[] = "/tmp/vesk-merged-XXXXXX";
  const int out = mkstemp(out_path);
  unlink(out_path);
  const bool ascending[] = {false};
  const int fds[] = {a, b};
  InterruptCheck never;
  CHECK_EQ(merge_runs(fds, ascending, out, "h\n", std::size_t{1} << 20, never), 0);
  lseek(out, 0, SEEK_SET);
  // At most 63 bytes are read into the zeroed 64-byte buffer, so it always ends in a NUL for the
  // string built from it.
  char merged[64] = {};
  const ssize_t got = read(out, merged, sizeof merged - 1);
  CHECK(got > 0);
  CHECK_EQ(std::string(merged), std::string("h\nr4\nr1\nr3\nr2\n"));
  close(a);
  close(b);
  close(out);
}

TEST_CASE("a merge asked to stop ends after the stretch of output it was asked in") {
  char path_a[] = "/tmp/vesk-run-a-XXXXXX";
  char path_b[] = "/tmp/vesk-run-b-XXXXXX";
  char out_path[] = "/tmp/vesk-merged-XXXXXX";
  const int a = mkstemp(path_a);
  const int b = mkstemp(path_b);
  const int out = mkstemp(out_path);
  unlink(path_a);
  unlink(path_b);
  unlink(out_path);
  // Ten records of 300,000 bytes: the merge is asked after the 4th and the 8th.
  constexpr std::size_t record_size = 300'000;
  std::string text;
  std::vector<RecordSpan> records;
  std::vector<SortValue> keys;
  std::vector<KeyedHandle> even, odd;
  for (std::size_t i = 0; i < 10; ++i) {
    records.push_back({text.size(), text.size() + record_size});
    text += std::string(record_size - 1, static_cast<char>('a' + i)) + "\n";
    keys.push_back(SortValue::from_int(static_cast<std::int64_t>(i)));
    (i % 2 == 0 ? even : odd).push_back({0, i});
  }
  CHECK_EQ(write_run(a, text, records, even, keys, 1, "\n"), 0);
  CHECK_EQ(write_run(b, text, records, odd, keys, 1, "\n"), 0);
  lseek(a, 0, SEEK_SET);
  lseek(b, 0, SEEK_SET);
  int polls = 0;
  // The callback counts its polls and asks to stop on the second one.
  InterruptCheck check(
      [](void* count) noexcept { return ++*static_cast<int*>(count) == 2; }, &polls);
  const bool ascending[] = {false};
  const int fds[] = {a, b};
  // Four records make 1,200,000 bytes, which is past the 1 MiB argument, so the merge polls after
  // records 4 and 8. It stops on the second poll, leaving keys 0 through 7 in order after the
  // header.
  CHECK_EQ(merge_runs(fds, ascending, out, "h\n", std::size_t{1} << 20, check), 0);
  CHECK(check.stopped());
  CHECK_EQ(polls, 2);
  // The buffer has room for the header plus every record, so a merge that failed to stop would
  // show up as a longer result.
  std::string merged(text.size() + 2, '\0');
  lseek(out, 0, SEEK_SET);
  const ssize_t got = read(out, merged.data(), merged.size());
  CHECK(got >= 0);
  merged.resize(static_cast<std::size_t>(got));
  CHECK(merged == "h\n" + text.substr(0, 8 * record_size));
  close(a);
  close(b);
  close(out);
}

TEST_CASE("ordered output asked to stop ends after the stretch it was asked in") {
  // 40,000 records of 64 bytes, written in reverse: a batch of 16,384 records
  // is a mebibyte, after which one thread asks; two threads ask after each
  // round of two batches.
  constexpr std::size_t count = 40'000;
  constexpr std::size_t size = 64;
  std::string text;
  std::vector<RecordSpan> records;
  std::vector<KeyedHandle> order;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back({text.size(), text.size() + size});
    std::string record = std::to_string(i);
    // Each record is its index padded with dots to 63 bytes, plus LF: 64 bytes in all.
    record.resize(size - 1, '.');
    text += record + "\n";
    order.push_back({0, count - 1 - i});
  }
  std::string reversed = "h\n";
  for (const KeyedHandle& handle : order) reversed += text.substr(handle.row * size, size);
  for (const std::size_t threads : {1, 2}) {
    for (const bool stop : {false, true}) {
      char out_path[] = "/tmp/vesk-ordered-XXXXXX";
      const int out = mkstemp(out_path);
      unlink(out_path);
      bool answer = stop;
      // Every poll returns the fixed answer, so when `stop` is true the output stops at the first
      // poll.
      InterruptCheck check([](void* poll) noexcept { return *static_cast<bool*>(poll); }, &answer);
      CHECK_EQ(write_ordered(out, text, "h", "\n", order, records, threads, check), 0);
      CHECK_EQ(check.stopped(), stop);
      // A batch of 16,384 records of 64 bytes is 1,048,576 bytes. One thread stops after one
      // batch, and two threads stop after a round of two batches, which is 32,768 records.
      const std::size_t written = stop ? threads * 16'384 : count;
      std::string got(reversed.size(), '\0');
      lseek(out, 0, SEEK_SET);
      const ssize_t read_size = read(out, got.data(), got.size());
      CHECK(read_size >= 0);
      got.resize(static_cast<std::size_t>(read_size));
      // The header "h" and the separator "\n" give the two leading bytes.
      CHECK(got == reversed.substr(0, 2 + written * size));
      close(out);
    }
  }
}

int main() { return check::run_all(); }
