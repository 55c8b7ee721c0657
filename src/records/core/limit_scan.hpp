// The first records of a sort with a limit, found while the input is
// scanned: each block of the input keeps only the records whose first sort
// column can place them among the first `limit` (those whose key is at most
// the limit-th least seen so far in the block), so that the records of a
// large input are never all held, read and keyed. The records it keeps
// include the first `limit` of the sorted order, in input order, so that the
// usual sort of them gives the same first records.
//
// A guessed column reads as numbers only when every value of the input is a
// number, so the scan reads the first column as numbers on that bet, and
// gives up (the usual sort then reads the whole input) once a value is not.
// The other guessed columns are read as they come until their reading is
// settled as text: each filter tells whether its values could still be all
// numbers or all dates.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "dictsort/core/sort_value.hpp"
#include "reading/core/date_format.hpp"
#include "records/core/record_filter.hpp"

namespace vesk::records {

struct LimitScanColumns {
  bool first_guessed = false;    // else read as numbers
  bool first_descending = false;
  std::vector<bool> guessed;     // per sort column; the first one's is not used
  const reading::DateFormat* date_format = nullptr;
};

class FirstKeysFilter final : public RecordFilter {
 public:
  // `given_up` and `kept` are shared by the filters of one scan: once one
  // gives up, all do; they give up once they keep more than `kept_at_most`
  // records between them (counted `kept_batch` at a time, so that each may
  // keep up to that many more).
  FirstKeysFilter(const LimitScanColumns& columns, std::size_t limit, std::atomic<bool>& given_up,
                  std::atomic<std::size_t>& kept, std::size_t kept_at_most);

  bool keep(std::span<const SortValue> cells) override;
  bool given_up() const override { return given_up_.load(std::memory_order_relaxed); }

  // Whether every value of column `k` this filter saw (no placeholder) reads
  // as a number, as a date.
  bool all_numbers(std::size_t k) const { return numbers_[k]; }
  bool all_dates(std::size_t k) const { return dates_[k]; }

 static constexpr std::size_t kept_batch = 1024;

 private:
  bool before(const SortValue& a, const SortValue& b) const;
  // Counts a record kept; false (giving up) past `kept_at_most`.
  bool counted();

  const LimitScanColumns& columns_;
  std::size_t limit_;
  std::atomic<bool>& given_up_;
  std::atomic<std::size_t>& kept_;
  std::size_t kept_at_most_;
  std::size_t kept_here_ = 0;
  std::vector<SortValue> least_;  // a heap: the last in order at the top
  std::vector<char> numbers_;
  std::vector<char> dates_;
};

}  // namespace vesk::records
