// The characters of a single-byte encoding (latin-1, cp1252, iso8859-15,
// ...): the text of each byte in UTF-8. Such input is scanned as it lies
// (every encoding taken writes ASCII as ASCII, so quotes, separators and
// line breaks are the same bytes) and written as it was read; only the
// values of the sort columns are decoded, so that they read and order as
// the characters they stand for.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/core/work_stop.hpp"

namespace vesk::records {

class ByteCharacters {
 public:
  // Each byte's entry in `table` is 4 bytes: the length of its character in
  // UTF-8 (0: the encoding has no character for the byte), then that many
  // bytes of UTF-8, then padding. Empty when the table is not such a table
  // or does not read the bytes below 0x80 as themselves.
  static std::optional<ByteCharacters> from_table(std::string_view table);

  // Whether every byte has a character: the text reads without a second
  // look (as is_plain_utf8 says of UTF-8). Once `stop`
  // says stop, the answer means nothing.
  bool reads_plainly(std::string_view bytes, WorkStop* stop = nullptr) const noexcept;

  // Whether `bytes` needs decoding at all (holds a byte above 0x7F).
  static bool beyond_ascii(std::string_view bytes) noexcept;

  // `bytes` decoded, as UTF-8, into `out` (replacing what it held).
  void decode(std::string_view bytes, std::string& out) const;

 private:
  std::array<std::array<char, 3>, 256> utf8_{};
  std::array<unsigned char, 256> sizes_{};
};

// Whether `bytes` reads without a second look: plain UTF-8 when
// `characters` is null, else as ByteCharacters::reads_plainly.
bool is_plain_text(std::string_view bytes, const ByteCharacters* characters, std::size_t threads,
                   std::size_t block, WorkStop* stop = nullptr);

}  // namespace vesk::records
