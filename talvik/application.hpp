#pragma once

#include "detail/minmax_off.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "embedding.hpp"
#include "exceptions.hpp"
#include "gmap.hpp"
#include "memory.hpp"

namespace talvik {

template <class M>
class IRule;

// ---------------------------------------------------------------------------
// InputHooks: where a rule is applied, as columns (one per hook node, in
// left-node order) of rows (the darts given for that hook).
// ---------------------------------------------------------------------------
class InputHooks {
 public:
  // Virtual so that deleting through the interface is never undefined.
  virtual ~InputHooks() = default;
  virtual std::vector<std::uint32_t> operator[](std::uint64_t col) const = 0;
  // The dart at (col, row), NULL_DART when there is none.
  virtual std::uint32_t operator()(std::uint64_t col, std::uint64_t row) const = 0;
  virtual std::uint64_t sizeCol() const = 0;
  // The number of rows of column col (0 beyond the columns).
  virtual std::uint64_t sizeRow(std::uint64_t col) const = 0;
};

// One hook dart per column; the ids are plain numbers, never checked against a G-map.
class AtomicInputHooks : public InputHooks {
 public:
  AtomicInputHooks() = default;
  // One column per dart id, in list order.
  explicit AtomicInputHooks(std::vector<std::uint32_t> darts) : hookDarts(std::move(darts)) {}

  // The single dart of column col as a list; an empty list beyond the columns.
  std::vector<std::uint32_t> operator[](std::uint64_t col) const override {
    if (col >= hookDarts.size()) return {};
    return {hookDarts[col]};
  }
  // The dart of column col when row is 0, else NULL_DART.
  std::uint32_t operator()(std::uint64_t col, std::uint64_t row) const override {
    return col < hookDarts.size() && row == 0 ? hookDarts[col] : NULL_DART;
  }
  std::uint64_t sizeCol() const override { return hookDarts.size(); }
  // 1 for an existing column, else 0.
  std::uint64_t sizeRow(std::uint64_t col) const override { return col < hookDarts.size() ? 1 : 0; }

  std::vector<std::uint32_t> hookDarts;
};

// ---------------------------------------------------------------------------
// RowPattern: one occurrence of the left pattern and of its right pattern, as a value
// for callers; the engine keeps its rows in flat tables with the same layout.
// ---------------------------------------------------------------------------
template <class M, class R = IRule<M>>
class RowPattern {
 public:
  using value_type = typename M::value_type;
  // One optional value per embedding slot; the array releases them last slot first.
  using ValueRecord = std::array<std::optional<value_type>, NB_SLOTS>;

  std::uint32_t id() const { return rowId; }
  // Left dart i (checked: std::out_of_range beyond the list).
  std::uint32_t& leftdart(std::size_t i) { return leftDarts.at(i); }
  std::uint32_t leftdart(std::size_t i) const { return leftDarts.at(i); }
  // Right dart i (checked: std::out_of_range beyond the list).
  std::uint32_t& rightdart(std::size_t i) { return rightDarts.at(i); }
  std::uint32_t rightdart(std::size_t i) const { return rightDarts.at(i); }
  // The dart at node index j: left darts first, then right darts (checked).
  std::uint32_t node(std::size_t j) const {
    return j < leftDarts.size() ? leftDarts[j] : rightDarts.at(j - leftDarts.size());
  }
  // The row reached through label position p, NULL_DART when unknown (checked).
  std::uint32_t opp(std::size_t p) const { return adjacent.at(p); }
  std::uint64_t leftsize() const { return leftDarts.size(); }
  std::uint64_t rightsize() const { return rightDarts.size(); }

  std::uint32_t rowId = 0;
  std::vector<std::uint32_t> adjacent;
  std::vector<std::uint32_t> leftDarts;
  std::vector<std::uint32_t> rightDarts;
  // One record per right node.
  std::vector<ValueRecord> values;
};

// ---------------------------------------------------------------------------
// ExprContext: what an expression receives; a plain record of addresses and ids.
// ---------------------------------------------------------------------------
template <class M>
struct ExprContext {
  M* modeler = nullptr;
  IRule<M> const* rule = nullptr;
  typename M::GMap* gmap = nullptr;
  std::vector<std::uint32_t> const* leftpattern = nullptr;
  std::uint32_t rowid = 0;
  std::uint32_t rnodeid = 0;
  std::uint32_t leftdart = NULL_DART;
  std::uint32_t rightdart = NULL_DART;
};

// ---------------------------------------------------------------------------
// RuleResult: a rows x cols table of dart ids, all NULL_DART when made.
// ---------------------------------------------------------------------------
class RuleResult {
 public:
  // Largest number of 4-byte cells one list may hold.
  static constexpr std::uint64_t MAX_CELLS = 0x1FFFFFFFFFFFFFFFull;

  // A rows x cols table; more than MAX_CELLS cells throws std::length_error before allocating.
  RuleResult(std::uint64_t rows, std::uint64_t cols) : rows_(rows), cols_(cols) {
    if (cols != 0 && rows > MAX_CELLS / cols)
      throw std::length_error("cannot create std::vector larger than max_size()");
    requireMemory(rows * cols, sizeof(std::uint32_t));
    cells_.assign(rows * cols, NULL_DART);
  }

  std::uint64_t const& rows() const { return rows_; }
  std::uint64_t const& cols() const { return cols_; }
  // Cell (row, col); std::out_of_range outside the table.
  std::uint32_t operator()(std::uint64_t row, std::uint64_t col) const {
    if (row >= rows_ || col >= cols_) throw std::out_of_range("Index out of range");
    return cells_[row * cols_ + col];
  }
  std::vector<std::uint32_t> const& cells() const { return cells_; }

 private:
  std::vector<std::uint32_t> cells_;
  std::uint64_t rows_;
  std::uint64_t cols_;
};

}  // namespace talvik

#include "detail/minmax_restore.hpp"
