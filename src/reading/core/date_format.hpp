// Dates in a form of the user's, given in strptime directives (--date-format
// %d/%m/%Y), read as Python's datetime.strptime reads them: the format
// becomes a pattern (each directive its own alternatives, white space any
// run of white space, other characters themselves in either case), the
// first way in which the start of the text matches must take the whole
// text, and the numbers must name a moment.
//
// The directives read natively are %d %m %b %B %y %Y %H %I %p %M %S %f %z
// %a %A and %%, each at most once and without two for the same field (year,
// month, hour, weekday); a format with others, or with characters beyond
// ASCII other than white space, is not compiled (the caller reads it
// another way).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "reading/core/date_reading.hpp"
#include "reading/core/pattern_machine.hpp"

namespace vesk::reading {

class DateFormat {
 public:
  // The format compiled, or nothing when it is beyond what is read natively.
  static std::optional<DateFormat> compile(std::string_view format);

  // The moment `text` (without white space around it) is written as in
  // this form, or None.
  DateReading read(std::string_view text) const;

 private:
  DateFormat() = default;
  Pattern pattern_;
  // The directive of each group of the pattern.
  std::array<char, Pattern::max_groups> directives_{};
  int groups_ = 0;
};

// The date `text` is written as: in `format` first when one is given, then
// in one of the tool's own forms (see read_date).
DateReading read_date(std::string_view text, const DateFormat* format);

}  // namespace vesk::reading
