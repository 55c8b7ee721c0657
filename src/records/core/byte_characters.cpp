/*
 * Builds, from a packed table, the UTF-8 text of each byte of a single-byte encoding, then checks
 * that every byte of a text has a character, spots non-ASCII bytes, and decodes bytes to UTF-8.
 * is_plain_text picks this check or the UTF-8 one.
 */
#include "records/core/byte_characters.hpp"

#include "records/core/utf8_check.hpp"

namespace vesk::records {

std::optional<ByteCharacters> ByteCharacters::from_table(std::string_view table) {
  constexpr std::size_t entry = 4;
  // 256 entries of 4 bytes each, so exactly 1024 bytes.
  if (table.size() != 256 * entry) return std::nullopt;
  ByteCharacters characters;
  for (std::size_t byte = 0; byte < 256; ++byte) {
    const std::string_view item = table.substr(byte * entry, entry);
    const auto size = static_cast<unsigned char>(item[0]);
    if (size > 3) return std::nullopt;
    // Bytes below 0x80 must read as themselves: byte 0x41 needs the entry {1, 0x41, ...}.
    if (byte < 0x80 && (size != 1 || static_cast<unsigned char>(item[1]) != byte)) {
      return std::nullopt;
    }
    characters.sizes_[byte] = size;
    for (std::size_t i = 0; i < size; ++i) characters.utf8_[byte][i] = item[1 + i];
  }
  return characters;
}

bool ByteCharacters::reads_plainly(std::string_view bytes, WorkStop* stop) const noexcept {
  std::size_t next_check = WorkStop::check_bytes;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // Progress and the stop are checked once per check_bytes bytes, so a shorter text never asks.
    if (at == next_check) {
      next_check += WorkStop::check_bytes;
      advanced(stop, WorkStop::check_bytes);
      if (should_stop(stop)) return false;
    }
    const auto byte = static_cast<unsigned char>(bytes[at]);
    // NUL has a one-byte entry, so it needs its own test to be rejected.
    if (byte == 0 || sizes_[byte] == 0) return false;
  }
  return true;
}

bool ByteCharacters::beyond_ascii(std::string_view bytes) noexcept {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

void ByteCharacters::decode(std::string_view bytes, std::string& out) const {
  out.clear();
  // Only a guess: a character takes up to 3 bytes.
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // A byte without a character (size 0) appends nothing.
    out.append(utf8_[byte].data(), sizes_[byte]);
  }
}

bool is_plain_text(std::string_view bytes, const ByteCharacters* characters, std::size_t threads,
                   std::size_t block, WorkStop* stop) {
  if (characters == nullptr) return is_plain_utf8(bytes, threads, block, stop);
  return characters->reads_plainly(bytes, stop);
}

}  // namespace vesk::records
