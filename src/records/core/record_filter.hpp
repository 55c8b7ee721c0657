// A scan that keeps only some records: asked about each record as soon as
// its sort fields are read.
#pragma once

#include <span>

#include "dictsort/core/sort_value.hpp"

namespace vesk::records {

class RecordFilter {
 public:
  virtual ~RecordFilter() = default;
  // Whether to keep the record whose cells (one per sort column, texts) were
  // just read.
  virtual bool keep(std::span<const SortValue> cells) = 0;
  // Whether the filter has given up: the scan then ends early, as Unsure.
  virtual bool given_up() const = 0;
};

}  // namespace vesk::records
