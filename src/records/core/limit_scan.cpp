#include "records/core/limit_scan.hpp"

#include <algorithm>

#include "records/core/column_keys.hpp"
#include "records/core/number_cells.hpp"
#include "records/core/value_reading.hpp"

namespace vesk::records {

FirstKeysFilter::FirstKeysFilter(const LimitScanColumns& columns, std::size_t limit,
                                 std::atomic<bool>& given_up, std::atomic<std::size_t>& kept,
                                 std::size_t kept_at_most)
    : columns_(columns),
      limit_(limit),
      given_up_(given_up),
      kept_(kept),
      kept_at_most_(kept_at_most),
      numbers_(columns.guessed.size(), 1),
      dates_(columns.guessed.size(), 1) {
  least_.reserve(limit);
}

bool FirstKeysFilter::before(const SortValue& a, const SortValue& b) const {
  const CompareResult result = compare_values(a, b, exact_tie);
  return (columns_.first_descending ? reversed(result) : result) == CompareResult::Less;
}

bool FirstKeysFilter::keep(std::span<const SortValue> cells) {
  // The other guessed columns, until a value of each that is neither a
  // number nor a date settles it as text.
  for (std::size_t k = 1; k < cells.size(); ++k) {
    if (!columns_.guessed[k] || (!numbers_[k] && !dates_[k])) continue;
    if (cells[k].kind() != SortValue::Kind::Str) continue;
    const std::string_view text = cells[k].as_str();
    if (is_placeholder(text)) continue;
    if (numbers_[k] && number_of_text(text).kind() == SortValue::Kind::None) numbers_[k] = 0;
    if (dates_[k] && !reads_as_date(text, columns_.date_format)) dates_[k] = 0;
  }
  SortValue key = SortValue::none();
  if (cells[0].kind() == SortValue::Kind::Str && !is_placeholder(cells[0].as_str())) {
    key = number_of_text(cells[0].as_str());
    const bool nan = key.kind() == SortValue::Kind::Float && key.as_float() != key.as_float();
    if ((key.kind() == SortValue::Kind::None && columns_.first_guessed) || nan) {
      // Not a column of numbers after all (or one with a number that is
      // equal to every other): the usual sort reads it.
      given_up_.store(true, std::memory_order_relaxed);
      return false;
    }
  } else if (cells[0].kind() != SortValue::Kind::Str && cells[0].kind() != SortValue::Kind::None) {
    given_up_.store(true, std::memory_order_relaxed);
    return false;
  }
  if (limit_ == 0) return false;
  const auto later = [this](const SortValue& a, const SortValue& b) { return before(a, b); };
  if (least_.size() < limit_) {
    least_.push_back(key);
    std::push_heap(least_.begin(), least_.end(), later);
    return counted();
  }
  // Kept unless it sorts after the limit-th least key seen: a record tied
  // with it may still be among the first, by the columns after.
  if (before(least_.front(), key)) return false;
  if (before(key, least_.front())) {
    std::pop_heap(least_.begin(), least_.end(), later);
    least_.back() = key;
    std::push_heap(least_.begin(), least_.end(), later);
  }
  return counted();
}

bool FirstKeysFilter::counted() {
  // An input in about the reverse order keeps nearly every record: past the
  // memory allowed, the usual sort (in memory or in runs) takes it. Counted
  // among the filters a batch at a time: a count shared record by record
  // would take most of the scan's time.
  if (++kept_here_ % kept_batch != 0) return true;
  if (kept_.fetch_add(kept_batch, std::memory_order_relaxed) + kept_batch > kept_at_most_) {
    given_up_.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

}  // namespace vesk::records
