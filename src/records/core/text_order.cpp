/*
 * Builds sort keys whose byte order is the texts' order. It can case fold first, and it can build
 * a natural key in which runs of digits compare by the value they write.
 */
#include "records/core/text_order.hpp"

#include <cstddef>

#include "reading/core/characters.hpp"

namespace vesk::records {

namespace {

using reading::is_ascii_digit;

void append_natural_key(std::string_view text, std::string& out) {
  std::size_t at = 0;
  while (true) {
    for (; at < text.size() && !is_ascii_digit(text[at]); ++at) {
      const char byte = text[at];
      // Escaping bytes 0 and 1 keeps the 0 that ends a piece below every byte that can follow it.
      if (byte == '\0' || byte == '\1') {
        out.push_back('\1');
        out.push_back(static_cast<char>(byte + 1));
      } else {
        out.push_back(byte);
      }
    }
    out.push_back('\0');
    if (at == text.size()) return;
    while (at < text.size() && text[at] == '0') ++at;
    const std::size_t first = at;
    while (at < text.size() && is_ascii_digit(text[at])) ++at;
    std::size_t digits = at - first;
    // A long digit run's count is split into bytes: 300 digits write 255, then 45.
    for (; digits >= 255; digits -= 255) out.push_back('\xFF');
    out.push_back(static_cast<char>(digits));
    out.append(text.substr(first, at - first));
  }
}

}  // namespace

void append_order_key(std::string_view text, TextOrder order, std::string& out) {
  if (!order.ignore_case) {
    if (order.natural) append_natural_key(text, out);
    else out.append(text);
    return;
  }
  if (!order.natural) {
    reading::append_case_folded(text, out);
    return;
  }
  // The text is folded first, so the natural key is built from the folded text.
  std::string folded;
  reading::append_case_folded(text, folded);
  append_natural_key(folded, out);
}

}  // namespace vesk::records
