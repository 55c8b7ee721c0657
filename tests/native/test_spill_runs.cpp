// The run format and the merge of runs: an entry's lengths are 64 bits
// (a record or key past 4 GiB reads back as written), and merging runs
// directly or in passes (groups of neighbouring runs merged into one run
// first) gives the stable order of all their entries, with read buffers
// smaller and larger than the entries.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "records/core/fd_writer.hpp"
#include "records/core/spill_runs.hpp"

using namespace vesk;
using namespace vesk::records;

namespace {

int temporary_file() {
  char path[] = "/tmp/vesk-runs-XXXXXX";
  const int fd = mkstemp(path);
  unlink(path);
  return fd;
}

std::string read_back(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char chunk[1 << 16];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

struct Entry {
  std::int64_t key;
  std::string text;    // a second key column
  std::string record;  // ends in "\n"
};

// Writes entries (already in order) as one run.
int run_of(const std::vector<Entry>& entries) {
  const int fd = temporary_file();
  FdWriter out(fd);
  for (const Entry& entry : entries) {
    const SortValue keys[] = {SortValue::from_int(entry.key), SortValue::from_str(entry.text)};
    put_entry_head(out, entry.record.size(), keys);
    out.put(entry.record);
  }
  CHECK_EQ(out.finish(), 0);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

const bool ascending[] = {false, false};

}  // namespace

TEST_CASE("lengths past 32 bits read back as written") {
  const std::uint64_t sizes[] = {0, 1, (std::uint64_t{1} << 32) - 1, std::uint64_t{1} << 32,
                                 (std::uint64_t{1} << 32) + 100, std::uint64_t{1} << 40};
  for (const std::uint64_t size : sizes) {
    const int fd = temporary_file();
    FdWriter out(fd);
    const std::string long_key(70'000, 'k');
    const SortValue keys[] = {SortValue::from_float(2.5), SortValue::none(),
                              SortValue::from_str(long_key), SortValue::from_int(-7)};
    put_entry_head(out, size, keys);
    // The record's first bytes (at most three); the rest is never read.
    const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(size, 3));
    out.put(std::string_view("abc").substr(0, first));
    CHECK_EQ(out.finish(), 0);
    lseek(fd, 0, SEEK_SET);
    RunReader reader(fd, 4, 1000);
    CHECK(reader.next());
    CHECK_EQ(reader.record_size(), size);
    CHECK(reader.keys()[0].as_float() == 2.5);
    CHECK(reader.keys()[1].kind() == SortValue::Kind::None);
    CHECK(reader.keys()[2].as_str() == long_key);
    CHECK_EQ(reader.keys()[3].as_int(), -7);
    // A record that ends before its length is a damaged run, not an end.
    CHECK(!reader.next());
    CHECK_EQ(reader.error(), (size > 3 ? EIO : 0));
    close(fd);
  }
}

TEST_CASE("merging directly and in passes gives the stable order of every entry") {
  std::mt19937_64 random(11);
  for (int round = 0; round < 40; ++round) {
    const std::size_t run_count = 1 + random() % 9;
    std::vector<std::vector<Entry>> runs(run_count);
    std::vector<Entry> all;
    for (std::size_t r = 0; r < run_count; ++r) {
      const std::size_t count = random() % 30;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = random() % 8 == 0 ? 2000 + random() % 5000 : random() % 12;
        Entry entry{static_cast<std::int64_t>(random() % 5), std::string(random() % 3, 'a'),
                    std::string(size, static_cast<char>('a' + r)) + "\n"};
        runs[r].push_back(entry);
      }
      std::stable_sort(runs[r].begin(), runs[r].end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.key, a.text) < std::tie(b.key, b.text);
      });
      all.insert(all.end(), runs[r].begin(), runs[r].end());
    }
    // The oracle: all entries in run order, stably sorted.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.key, a.text) < std::tie(b.key, b.text);
    });
    std::string expected = "head\n";
    for (const Entry& entry : all) expected += entry.record;

    const std::size_t buffer = std::size_t{1} << (random() % 14);
    std::vector<int> fds;
    for (const auto& run : runs) fds.push_back(run_of(run));
    // Merge a random group of neighbours into one run first.
    const std::size_t first = random() % run_count;
    const std::size_t last = first + random() % (run_count - first);
    const int merged = temporary_file();
    InterruptCheck never;
    CHECK_EQ(merge_into_run({fds.data() + first, last - first + 1}, ascending, merged, buffer,
                            never),
             0);
    lseek(merged, 0, SEEK_SET);
    std::vector<int> passes(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(first));
    passes.push_back(merged);
    passes.insert(passes.end(), fds.begin() + static_cast<std::ptrdiff_t>(last) + 1, fds.end());

    const int out = temporary_file();
    std::size_t told = 0;
    CHECK_EQ(merge_runs(passes, ascending, out, "head\n", buffer, never,
                        [&](std::size_t bytes) { told += bytes; }),
             0);
    CHECK(read_back(out) == expected);
    CHECK_EQ(told, expected.size() - 5);
    for (const int fd : fds) close(fd);
    close(merged);
    close(out);
  }
}

int main() { return check::run_all(); }
