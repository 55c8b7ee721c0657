/*
 * Each Pattern method appends instructions to code_, and run executes them as a backtracking
 * machine. A Split follows its first target and pushes its second as a Choice to try later, so the
 * order in which targets are written sets the order of preference. A Save also pushes a Choice,
 * one that restores a group bound, so bounds set on an abandoned path are undone when the stack
 * unwinds past them. The first path that reaches the end of the code wins.
 */
#include "reading/core/pattern_machine.hpp"

#include <algorithm>
#include <cassert>

#include "reading/core/characters.hpp"

namespace vesk::reading {

void Pattern::character(char32_t c) { code_.push_back({Op::Char, static_cast<std::uint32_t>(c)}); }

// The Set operand is the index the new set will take in sets_, so it is read before the push.
void Pattern::one_of(std::u32string chars) {
  code_.push_back({Op::Set, static_cast<std::uint32_t>(sets_.size())});
  sets_.push_back(std::move(chars));
}

void Pattern::of_class(CharClass c) { code_.push_back({Op::Class, static_cast<std::uint32_t>(c)}); }

void Pattern::literal(std::u32string_view text) {
  for (const char32_t c : text) character(c);
}

// The Split's second target is patched once the body's length is known; trying the body first
// makes the option greedy.
void Pattern::optional(const std::function<void()>& body) {
  const std::uint32_t split = here();
  code_.push_back({Op::Split, split + 1, 0});
  body();
  code_[split].b = here();
}

// The Jump returns to the Split, which again prefers another pass of the body; the Split's exit
// target is patched to the instruction after the Jump.
void Pattern::any_number(const std::function<void()>& body) {
  const std::uint32_t split = here();
  code_.push_back({Op::Split, split + 1, 0});
  body();
  code_.push_back({Op::Jump, split});
  code_[split].b = here();
}

// The Split sits after the body: it prefers returning to `start`, and otherwise goes on to here()
// + 1, the instruction after the Split itself.
void Pattern::one_or_more(const std::function<void()>& body) {
  const std::uint32_t start = here();
  body();
  code_.push_back({Op::Split, start, here() + 1});
}

// For min 2 and max 4: two required copies of the body, then two copies each guarded by a Split.
// Every guard's exit is patched to the common end, so once one optional copy fails, the copies
// after it are skipped as well.
void Pattern::repeat(std::size_t min, std::size_t max, const std::function<void()>& body) {
  for (std::size_t i = 0; i < min; ++i) body();
  std::vector<std::uint32_t> splits;
  for (std::size_t i = min; i < max; ++i) {
    splits.push_back(here());
    code_.push_back({Op::Split, here() + 1, 0});
    body();
  }
  for (const std::uint32_t split : splits) code_[split].b = here();
}

// Every alternative but the last is preceded by a Split whose exit goes to the next alternative,
// and followed by a Jump patched to the common end. The last alternative needs neither.
void Pattern::either(std::initializer_list<std::function<void()>> alternatives) {
  std::vector<std::uint32_t> jumps;
  std::size_t left = alternatives.size();
  for (const auto& alternative : alternatives) {
    --left;
    std::uint32_t split = 0;
    if (left > 0) {
      split = here();
      code_.push_back({Op::Split, split + 1, 0});
    }
    alternative();
    if (left > 0) {
      jumps.push_back(here());
      code_.push_back({Op::Jump, 0});
      code_[split].b = here();
    }
  }
  for (const std::uint32_t jump : jumps) code_[jump].a = here();
}

void Pattern::group(int index, const std::function<void()>& body) {
  assert(index >= 0 && index < max_groups);
  // Group `index` keeps its start in slot 2 * index and its end in slot 2 * index + 1.
  code_.push_back({Op::Save, static_cast<std::uint32_t>(2 * index)});
  body();
  code_.push_back({Op::Save, static_cast<std::uint32_t>(2 * index + 1)});
}

void Pattern::same_as(int index) { code_.push_back({Op::Backref, static_cast<std::uint32_t>(index)}); }

void Pattern::after_full_stop() { code_.push_back({Op::AfterStop}); }

bool Pattern::matches(std::span<const char32_t> text,
                      std::span<std::ptrdiff_t, 2 * max_groups> groups) const {
  return run(text, groups, true) >= 0;
}

std::ptrdiff_t Pattern::matches_start(std::span<const char32_t> text,
                                      std::span<std::ptrdiff_t, 2 * max_groups> groups) const {
  return run(text, groups, false);
}

std::ptrdiff_t Pattern::run(std::span<const char32_t> text,
                            std::span<std::ptrdiff_t, 2 * max_groups> groups, bool whole) const {
  // A group that no path sets stays at -1.
  std::fill(groups.begin(), groups.end(), -1);
  // Alternatives still to try, and group bounds to put back when the
  // matching backs out past the point where they were set.
  struct Choice {
    std::uint32_t pc;
    std::uint32_t slot;  // a restore when != no_slot
    std::ptrdiff_t at;   // the position, or the value to restore
  };
  constexpr std::uint32_t no_slot = UINT32_MAX;
  std::vector<Choice> choices;
  // One Choice to start from: instruction 0 at position 0.
  choices.push_back({0, no_slot, 0});
  const auto size = static_cast<std::ptrdiff_t>(text.size());
  const auto end_pc = static_cast<std::uint32_t>(code_.size());
  while (!choices.empty()) {
    const Choice choice = choices.back();
    choices.pop_back();
    // A restore entry puts back a bound that a Save overwrote, then lets the next entry be popped.
    if (choice.slot != no_slot) {
      groups[choice.slot] = choice.at;
      continue;
    }
    std::uint32_t pc = choice.pc;
    std::ptrdiff_t at = choice.at;
    for (;;) {
      if (pc == end_pc) {
        // When the whole text is not required, the first path to reach the end returns its
        // position; this is matches_start.
        if (!whole || at == size) return at;
        break;
      }
      const Instruction& step = code_[pc];
      bool ok = true;
      switch (step.op) {
        case Op::Char:
          ok = at < size && text[at] == step.a;
          if (ok) ++at;
          break;
        case Op::Set:
          ok = at < size && sets_[step.a].find(text[at]) != std::u32string::npos;
          if (ok) ++at;
          break;
        case Op::Class: {
          if (at >= size) {
            ok = false;
            break;
          }
          const char32_t c = text[at];
          switch (static_cast<CharClass>(step.a)) {
            case CharClass::Digit:
              ok = c >= U'0' && c <= U'9';
              break;
            case CharClass::AsciiLetter:
              ok = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
              break;
            case CharClass::Upper:
              ok = c >= U'A' && c <= U'Z';
              break;
            case CharClass::Space:
              ok = is_space(c);
              break;
            case CharClass::AnyDigit:
              ok = decimal_value(c) >= 0;
              break;
          }
          if (ok) ++at;
          break;
        }
        case Op::Split:
          // The alternative remembers the current position, so it resumes from the same point in
          // the text.
          choices.push_back({step.b, no_slot, at});
          pc = step.a;
          continue;
        case Op::Jump:
          pc = step.a;
          continue;
        case Op::Save:
          // The old bound is pushed before it is overwritten, so backtracking past this Save
          // restores it.
          choices.push_back({0, step.a, groups[step.a]});
          groups[step.a] = at;
          break;
        case Op::Backref: {
          const std::ptrdiff_t start = groups[2 * step.a];
          const std::ptrdiff_t stop = groups[2 * step.a + 1];
          // A group that has not matched on this path cannot be matched again.
          if (start < 0 || stop < 0) {
            ok = false;
            break;
          }
          const std::ptrdiff_t length = stop - start;
          // The length check comes first, so std::equal never reads past the end of the text.
          ok = at + length <= size &&
               std::equal(text.begin() + start, text.begin() + stop, text.begin() + at);
          if (ok) at += length;
          break;
        }
        case Op::AfterStop:
          // Looks back one code point and consumes nothing.
          ok = at > 0 && text[at - 1] == U'.';
          break;
      }
      // A failed step drops this path; the loop then pops the most recent choice.
      if (!ok) break;
      ++pc;
    }
  }
  // Every choice has been tried.
  return -1;
}

}  // namespace vesk::reading
