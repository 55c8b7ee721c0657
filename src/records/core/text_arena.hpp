// TextArena: copies of the texts that cannot be viewed where they lie (CSV
// fields whose quotes are undone), in a few large chunks instead of one
// allocation per text. Stored texts never move.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace vesk {

class TextArena {
 public:
  std::string_view store(std::string_view text) {
    // An empty text needs no place (and an arena with no chunk yet has no
    // pointer that memcpy may be given).
    if (text.empty()) return std::string_view("", 0);
    if (text.size() > left_) {
      if (text.size() >= big_text) {
        // A big text gets a chunk of its own; the current chunk stays open.
        char* own = new_chunk(text.size());
        std::memcpy(own, text.data(), text.size());
        return std::string_view(own, text.size());
      }
      cursor_ = new_chunk(chunk_size);
      left_ = chunk_size;
    }
    char* place = cursor_;
    std::memcpy(place, text.data(), text.size());
    cursor_ += text.size();
    left_ -= text.size();
    return std::string_view(place, text.size());
  }

 private:
  static constexpr std::size_t chunk_size = 64 * 1024;
  static constexpr std::size_t big_text = chunk_size / 4;

  char* new_chunk(std::size_t size) {
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    return chunks_.back().get();
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace vesk
