// A small backtracking matcher for the date forms: the forms are written
// as patterns whose alternatives and repetitions are tried in a fixed order
// of preference (the greedy, leftmost-first order of common regular
// expressions), and the first way to match the whole text wins. Which way
// wins decides what the groups hold (a weekday or not, where a time ends),
// so the order is part of the rules.
//
// A pattern is built once into a list of instructions by the Pattern
// methods below and run over the code points of a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vesk::reading {

enum class CharClass : std::uint8_t { Digit, AsciiLetter, Space, Upper, AnyDigit };

class Pattern {
 public:
  static constexpr int max_groups = 16;

  // One code point that is `c`, or is one of `chars`, or of a class.
  void character(char32_t c);
  void one_of(std::u32string chars);
  void of_class(CharClass c);
  void literal(std::u32string_view text);
  // `body`, then again `min` to `max` times in all, as many as possible first.
  void repeat(std::size_t min, std::size_t max, const std::function<void()>& body);
  void optional(const std::function<void()>& body);  // as many as possible: once
  void any_number(const std::function<void()>& body);
  void one_or_more(const std::function<void()>& body);
  // The first alternative that lets the rest match.
  void either(std::initializer_list<std::function<void()>> alternatives);
  void group(int index, const std::function<void()>& body);
  // What group `index` matched, again.
  void same_as(int index);
  // Matches nothing, where the previous code point is ".".
  void after_full_stop();

  // Whether the whole of `text` matches; `groups` gets each group's
  // [start, end) in code points, -1 for a group that took no part.
  bool matches(std::span<const char32_t> text, std::span<std::ptrdiff_t, 2 * max_groups> groups) const;
  // The first way in which a start of `text` matches, as its end; -1 when
  // no start does.
  std::ptrdiff_t matches_start(std::span<const char32_t> text,
                               std::span<std::ptrdiff_t, 2 * max_groups> groups) const;

 private:
  enum class Op : std::uint8_t { Char, Set, Class, Split, Jump, Save, Backref, AfterStop };
  struct Instruction {
    Op op;
    std::uint32_t a = 0;  // Char: the code point; Set: the set; Class; Split/Jump: target; Save: slot
    std::uint32_t b = 0;  // Split: the second target
  };
  std::ptrdiff_t run(std::span<const char32_t> text, std::span<std::ptrdiff_t, 2 * max_groups> groups,
                     bool whole) const;
  std::uint32_t here() const { return static_cast<std::uint32_t>(code_.size()); }
  std::vector<Instruction> code_;
  std::vector<std::u32string> sets_;
};

}  // namespace vesk::reading
