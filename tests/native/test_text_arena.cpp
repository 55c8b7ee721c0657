// The text arena keeps every stored text whole, at every size: texts that
// fit the open chunk, texts that open a new chunk, a text of its own chunk
// (a quarter chunk and more), and texts larger than several chunks.
#include <string>
#include <vector>

#include "check.hpp"
#include "records/core/text_arena.hpp"

TEST_CASE("stored texts keep every byte, whatever their size") {
  vesk::TextArena arena;
  const std::size_t sizes[] = {0,     1,     8,     9,     16383, 16384, 16385, 4000,
                               65535, 65536, 65537, 3,     200000, 7,    40000, 16384};
  std::vector<std::string> originals;
  std::vector<std::string_view> stored;
  for (std::size_t round = 0; round < 3; ++round) {
    for (const std::size_t size : sizes) {
      std::string text(size, '\0');
      for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + round + size) % 26);
      originals.push_back(text);
      stored.push_back(arena.store(originals.back()));
    }
  }
  // Checked only at the end: a later store must not move or overwrite an earlier text.
  for (std::size_t i = 0; i < stored.size(); ++i) {
    CHECK(stored[i] == originals[i]);
    CHECK(stored[i].data() != originals[i].data() || originals[i].empty());
  }
}

int main() { return check::run_all(); }
