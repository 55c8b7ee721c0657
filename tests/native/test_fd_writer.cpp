// The gathering writer passes every byte on in order, whatever the sizes of
// the pieces around its buffer (1 MiB): small pieces that fill it, a piece
// that just fits or just does not, pieces larger than the buffer; and it
// keeps the errno of a failed write.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "records/core/fd_writer.hpp"

using vesk::records::FdWriter;

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

std::string read_back(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char chunk[1 << 16];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

int temporary_file() {
  char path[] = "/tmp/vesk-writer-XXXXXX";
  const int fd = mkstemp(path);
  unlink(path);
  return fd;
}

}  // namespace

TEST_CASE("every piece arrives in order at every size around the buffer") {
  std::mt19937_64 random(5);
  const std::vector<std::vector<std::size_t>> plans = {
      {0, 1, mib - 1, 1, 1},
      {mib},
      {1, mib},
      {mib - 1, 2, mib + 1, 0, 3},
      {3 * mib + 17, 5},
      {mib / 2, mib / 2, mib / 2},
  };
  for (const auto& plan : plans) {
    const int fd = temporary_file();
    CHECK(fd >= 0);
    std::string expected;
    FdWriter writer(fd);
    for (const std::size_t size : plan) {
      std::string piece(size, '\0');
      for (char& c : piece) c = static_cast<char>('a' + random() % 26);
      writer.put(piece);
      expected += piece;
    }
    CHECK_EQ(writer.finish(), 0);
    CHECK(read_back(fd) == expected);
    close(fd);
  }
}

TEST_CASE("a failed write is reported by its errno, once") {
  FdWriter small(-1);
  small.put("abc");
  CHECK_EQ(small.finish(), EBADF);
  FdWriter large(-1);
  large.put(std::string(2 * mib, 'x'));
  large.put("more");
  CHECK_EQ(large.finish(), EBADF);
}

int main() { return check::run_all(); }
