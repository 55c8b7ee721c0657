// The dialect of a CSV or TSV input as the command hands it over:
// (delimiter, backslash, characters), or the delimiter alone for doubled
// quotes and UTF-8, where `delimiter` is one ASCII
// character other than a quote, a line break (and a backslash when
// `backslash` is true), `backslash` whether quotes are escaped with a
// backslash rather than doubled, and `characters` None for UTF-8 input or
// the table of a single-byte encoding (ByteCharacters::from_table).
#pragma once

#include <memory>

#include "frame/native_error.hpp"
#include "frame/python.hpp"
#include "records/core/byte_characters.hpp"
#include "records/core/csv_scan.hpp"

namespace vesk::records {

class DialectArgument {
 public:
  static Result<DialectArgument> of(PyObject* argument);

  // Points into this object, which must outlive it.
  CsvDialect dialect() const noexcept { return {delimiter_, backslash_, characters_.get()}; }

 private:
  char delimiter_ = ',';
  bool backslash_ = false;
  std::unique_ptr<ByteCharacters> characters_;
};

}  // namespace vesk::records
