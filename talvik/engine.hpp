#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "application.hpp"
#include "exceptions.hpp"
#include "gmap.hpp"
#include "output.hpp"
#include "rule.hpp"

namespace talvik {

namespace detail {

// Milliseconds since start, as the engine's timed lines print them.
inline double elapsedMs(std::chrono::steady_clock::time_point start) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<double>(static_cast<std::int64_t>(ns.count())) / 1000000.0;
}

// The dart reached from d through label lab, or NULL_DART when d or the link names
// no record of the table (deleted darts, links into dropped darts, unset hooks).
template <class GMap>
std::uint32_t stepFrom(GMap const& g, std::uint32_t d, int lab) {
  auto const& darts = g.darts();
  if (d >= darts.size()) return NULL_DART;
  auto const& rec = darts[d];
  if (lab < 0 || lab > 3) return rec.id();
  std::uint32_t const a = rec.alpha(static_cast<std::uint32_t>(lab));
  return a < darts.size() ? darts[a].id() : NULL_DART;
}

// Per-dart tables of one application's search. They are kept between applications and
// only the entries an application set are cleared, so an application costs what its rows
// touch rather than the size of the G-map.
struct SearchScratch {
  static constexpr std::uint8_t TAKEN = 1, INDEXED = 2;
  std::vector<std::uint8_t> flags;     // zero outside an application
  std::vector<std::uint32_t> rowOf;    // read only where INDEXED is set
  std::vector<std::uint32_t> touched;  // the darts whose flags are set
  std::unique_ptr<SearchScratch> next;  // free list link
};

// Lends a thread's free tables to one application. An expression may apply another rule on
// the same thread: that application gets tables of its own, never the ones in use.
class SearchScratchLease {
 public:
  explicit SearchScratchLease(std::uint64_t size) {
    auto& head = freeList();
    if (head) {
      s_ = std::move(head);
      head = std::move(s_->next);
    } else {
      s_ = std::make_unique<SearchScratch>();
    }
    if (s_->flags.size() < size) {
      s_->flags.resize(size, 0);
      s_->rowOf.resize(size);
    }
  }
  SearchScratchLease(SearchScratchLease const&) = delete;
  SearchScratchLease& operator=(SearchScratchLease const&) = delete;
  ~SearchScratchLease() { release(); }

  SearchScratch& operator*() const { return *s_; }

  // Clears what was set and gives the tables back; later calls do nothing.
  void release() noexcept {
    if (!s_) return;
    for (std::uint32_t d : s_->touched) s_->flags[d] = 0;
    s_->touched.clear();
    auto& head = freeList();
    s_->next = std::move(head);
    head = std::move(s_);
  }

 private:
  static std::unique_ptr<SearchScratch>& freeList() {
    thread_local std::unique_ptr<SearchScratch> head;
    return head;
  }
  std::unique_ptr<SearchScratch> s_;
};

// The expressions' results, one entry per row, right node and slot that has an expression
// (nodes in order, slots ascending within a node). Entries are released row by row, nodes in
// order, last slot first, as whole records of values would be.
template <class T>
class ExprValues {
 public:
  ExprValues() = default;
  ExprValues(std::size_t rows, std::vector<std::size_t> nodeBegin)
      : nodeBegin_(std::move(nodeBegin)), perRow_(nodeBegin_.back()), values_(rows * perRow_) {}
  ExprValues(ExprValues const&) = delete;
  ExprValues& operator=(ExprValues const&) = delete;
  ~ExprValues() {
    std::size_t const R = nodeBegin_.empty() ? 0 : nodeBegin_.size() - 1;
    for (std::size_t base = 0; base < values_.size(); base += perRow_)
      for (std::size_t n = 0; n < R; ++n)
        for (std::size_t j = nodeBegin_[n + 1]; j > nodeBegin_[n]; --j) values_[base + j - 1].reset();
  }
  std::optional<T>& at(std::size_t row, std::size_t node, std::size_t j) {
    return values_[row * perRow_ + nodeBegin_[node] + j];
  }

 private:
  std::vector<std::size_t> nodeBegin_;  // R + 1 offsets
  std::size_t perRow_ = 0;
  std::vector<std::optional<T>> values_;
};

}  // namespace detail

/// Applies a compiled rule to gmap at the hook darts, writing the engine's progress lines.
///
/// All-or-nothing: every check (hook count, isomorphic hooks, hook darts that are no
/// live dart, arcs naming no node, incomplete rows, unknown adjacent rows, links that
/// lead outside the table) runs before the first dart is made. Only an exception from
/// an expression leaves the new darts behind, free and with their default values.
template <class M>
void applyRule(M& modeler, typename M::GMap& gmap, IRule<M> const& rule, InputHooks const& hooks) {
  using value_type = typename M::value_type;
  auto const start = std::chrono::steady_clock::now();
  auto ms = [&] { return detail::elapsedMs(start); };

  debugLine("Apply rule ", rule.name(), " on gmap ", gmap.id());

  auto const& lnodes = rule.leftnodes();
  auto const& rnodes = rule.rightnodes();
  std::size_t const L = lnodes.size(), R = rnodes.size();
  std::uint64_t const size0 = gmap.size();
  detail::SearchScratchLease lease(size0);
  auto& flags = (*lease).flags;
  auto& touched = (*lease).touched;
  constexpr std::uint8_t TAKEN = detail::SearchScratch::TAKEN, INDEXED = detail::SearchScratch::INDEXED;
  auto setFlag = [&](std::uint32_t d, std::uint8_t bit) {
    if (flags[d] == 0) touched.push_back(d);
    flags[d] |= bit;
  };
  auto take = [&](std::uint32_t d) {
    if (d < size0) setFlag(d, TAKEN);
  };
  auto isFreeToTake = [&](std::uint32_t d) { return d < size0 && !(flags[d] & TAKEN); };

  std::vector<std::uint32_t> const H = rule.searchHooks();
  std::uint64_t const C = hooks.sizeCol();
  if (H.size() != C) {
    errorLine("ERROR NOT ENOUGH HOOKS!!");
    throw TalvikInputHookWrongSizeException{};
  }

  // Arcs naming no node of their side (writable one by one from Python) would index
  // outside a row: refuse the rule before anything is read through them.
  for (auto const& n : lnodes)
    for (std::uint32_t t : n.arcs())
      if (t != NULL_DART && t >= L) throw TalvikUnfoundLeftNodeExpcetion{};
  for (auto const& n : rnodes)
    for (std::uint32_t t : n.arcs())
      if (t != NULL_DART && t >= R) throw TalvikUnfoundRightNodeExpcetion{};

  bool const anyExprs = std::any_of(rnodes.begin(), rnodes.end(), [](auto const& n) { return n.hasExprs(); });
  std::size_t const N = H.empty() ? 0 : lnodes[H[0]].orbit().size();

  // Rows live in flat tables indexed by row (row r's left darts at r * L, and so on),
  // so a row costs no allocation of its own.
  std::vector<std::uint32_t> leftOf;   // rows x L
  std::vector<std::uint32_t> adjOf;    // rows x N
  std::size_t nrows = 0;
  auto appendRow = [&](std::uint32_t const* left, std::size_t fromPos, std::uint32_t fromRow) {
    leftOf.insert(leftOf.end(), left, left + L);
    adjOf.insert(adjOf.end(), N, NULL_DART);
    if (fromPos < N) adjOf[nrows * N + fromPos] = fromRow;
    return nrows++;
  };

  std::vector<std::uint32_t> cand(L, NULL_DART);
  // Closing the first row may overwrite a hook node's dart, so the given ones are kept for the check.
  std::vector<std::uint32_t> hookDarts(C);
  for (std::uint64_t l = 0; l < C; ++l) {
    std::uint32_t const d = hooks(l, 0);
    hookDarts[l] = d;
    cand[H[l]] = d;
    take(d);
  }
  debugLine("Check hook and prepare first row: ", ms(), " ms");

  // Closing a row along the left nodes' explicit arcs; the stack is reused for every row.
  std::vector<std::uint32_t> nodeStack;
  auto close = [&](std::size_t row) {
    std::uint32_t* left = leftOf.data() + row * L;
    nodeStack.assign(H.begin(), H.end());
    while (!nodeStack.empty()) {
      std::uint32_t const n = nodeStack.back();
      nodeStack.pop_back();
      std::uint32_t const d = left[n];
      for (std::uint32_t i = 0; i < 4; ++i) {
        std::uint32_t const t = lnodes[n].arcs()[i];
        if (t == NULL_DART) continue;
        std::uint32_t const next = detail::stepFrom(gmap, d, static_cast<int>(i));
        if (isFreeToTake(next)) {
          left[t] = next;
          take(next);
          nodeStack.push_back(t);
        }
      }
    }
  };
  close(appendRow(cand.data(), N, 0));
  debugLine("end preparation first row of left pattern: ", ms(), " ms");

  if (L != 0 && !H.empty()) {
    // Hook-dart index: which row holds a dart as its h0 dart. Only marked entries of
    // rowOf are ever read.
    auto& rowOf = (*lease).rowOf;
    auto index = [&](std::uint32_t d, std::size_t r) {
      if (d < size0 && !(flags[d] & INDEXED)) {
        setFlag(d, INDEXED);
        rowOf[d] = static_cast<std::uint32_t>(r);
      }
    };
    std::uint32_t const h0 = H[0];
    index(leftOf[h0], 0);
    std::vector<std::uint32_t> rowStack{0};
    while (!rowStack.empty()) {
      std::uint32_t const r = rowStack.back();
      rowStack.pop_back();
      for (std::size_t k = 0; k < N; ++k) {
        std::fill(cand.begin(), cand.end(), NULL_DART);
        std::size_t placed = 0;
        for (std::uint32_t h : H) {
          int const lab = lnodes[h].label(k);
          std::uint32_t const d = leftOf[r * L + h];
          if (lab == -1 || d == NULL_DART) continue;
          std::uint32_t const next = detail::stepFrom(gmap, d, lab);
          if (isFreeToTake(next)) {
            cand[h] = next;
            take(next);
            ++placed;
          }
        }
        if (placed == H.size()) {
          std::size_t const c = appendRow(cand.data(), k, r);
          adjOf[r * N + k] = static_cast<std::uint32_t>(c);
          index(cand[h0], c);
          close(c);
          rowStack.push_back(static_cast<std::uint32_t>(c));
        } else if (placed != 0) {
          errorLine("ERROR NOT ISOMORPH HOOKS!!");
          throw TalvikRefoldPatternException{};
        } else if (adjOf[r * N + k] == NULL_DART) {
          int const lab0 = lnodes[h0].label(k);
          std::uint32_t const d = leftOf[r * L + h0];
          if (lab0 != -1 && d != NULL_DART) {
            std::uint32_t const next = detail::stepFrom(gmap, d, lab0);
            if (next < size0 && (flags[next] & INDEXED)) adjOf[r * N + k] = rowOf[next];
          }
        }
      }
    }
  }
  lease.release();
  debugLine("end search left pattern : ", ms(), " ms");

  debugLine("preparation of right pattern ");
  std::vector<std::uint32_t> const created = rule.createdRightNodesID();
  std::vector<std::uint32_t> const kept = rule.keptRightNodesID();
  std::vector<std::uint32_t> const deleted = rule.deletedLeftNodesID();
  debugLine("size of left pattern: ", nrows);
  debugLine("size of created darts: ", created.size());
  debugLine("size of kept darts: ", kept.size());
  debugLine("size of deleted darts: ", deleted.size());

  // Dimensions in which the darts of each right node get linked in pass 3, as either end.
  std::vector<unsigned> linkDims(R, 0u);
  for (std::size_t n = 0; n < R; ++n) {
    for (std::uint32_t i = 0; i < 4; ++i) {
      std::uint32_t const t = rnodes[n].arcs()[i];
      if (t != NULL_DART) {
        linkDims[n] |= 1u << i;
        linkDims[t] |= 1u << i;
      }
    }
    for (std::size_t p = 0; p < N; ++p) {
      int const h = rnodes[n].label(p);
      if (h >= 0 && h <= 3) linkDims[n] |= 1u << h;
    }
  }
  std::vector<std::uint32_t> keptLeft(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    keptLeft[i] = rule.assoc(kept[i]);
    if (keptLeft[i] >= L) throw TalvikUnfoundLeftNodeExpcetion{};
  }
  // A kept dart's current partners must name records too: pass 3 frees them.
  auto checkPartners = [&](std::uint32_t d, unsigned dims) {
    auto const& darts = gmap.darts();
    if (d >= darts.size() || !darts[d].exists()) throw TalvikUnexistentDartException{};
    for (std::uint32_t i = 0; i < 4; ++i)
      if ((dims >> i & 1u) && darts[d].alpha(i) >= darts.size()) throw TalvikUnexistentDartException{};
  };

  // The one place where rows are validated, before the G-map changes.
  for (std::uint32_t d : hookDarts)
    if (!gmap.exists(d)) throw TalvikUnexistentDartException{};
  for (std::size_t r = 0; r < nrows; ++r) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      std::uint32_t const d = leftOf[r * L + keptLeft[i]];
      if (d == NULL_DART) throw TalvikRefoldPatternException{};
      checkPartners(d, linkDims[kept[i]]);
    }
    for (std::size_t n = 0; n < R; ++n)
      for (std::size_t p = 0; p < N; ++p) {
        int const h = rnodes[n].label(p);
        if (h >= 0 && h <= 3 && adjOf[r * N + p] == NULL_DART) throw TalvikRefoldPatternException{};
      }
  }

  std::vector<std::uint32_t> const newDarts = gmap.make_darts(static_cast<std::uint64_t>(created.size()) * nrows);
  debugLine("created darts: ", newDarts.size());

  // Pass 1: right darts (rows x R).
  std::size_t const nc = created.size();
  std::vector<std::uint32_t> rightOf(nrows * R, NULL_DART);
  for (std::size_t r = 0; r < nrows; ++r) {
    for (std::size_t i = 0; i < nc; ++i) rightOf[r * R + created[i]] = newDarts[r * nc + i];
    for (std::size_t i = 0; i < kept.size(); ++i) rightOf[r * R + kept[i]] = leftOf[r * L + keptLeft[i]];
  }
  debugLine("end preparation right pattern : ", ms(), " ms");
  debugLine("compute ebd values for every darts : ", ms(), " ms ");

  // Pass 2: expressions. Their results go to the value table only; nothing is written yet.
  // Slots with an expression, node by node: only they get an entry per row.
  std::vector<std::size_t> nodeBegin(R + 1, 0);
  std::vector<std::uint8_t> exprSlots;
  for (std::size_t n = 0; n < R; ++n) {
    nodeBegin[n] = exprSlots.size();
    if (rnodes[n].hasExprs())
      for (std::size_t k = 0; k < NB_SLOTS; ++k)
        if (rnodes[n].exprs().at(k)) exprSlots.push_back(static_cast<std::uint8_t>(k));
  }
  nodeBegin[R] = exprSlots.size();
  detail::ExprValues<value_type> values(anyExprs ? nrows : 0, nodeBegin);
  if (anyExprs) {
    std::vector<std::uint32_t> leftpattern(L);  // the context's view of the row's left darts
    for (std::size_t r = 0; r < nrows; ++r) {
      leftpattern.assign(leftOf.begin() + static_cast<std::ptrdiff_t>(r * L),
                         leftOf.begin() + static_cast<std::ptrdiff_t>((r + 1) * L));
      for (std::size_t n = 0; n < R; ++n) {
        if (!rnodes[n].hasExprs()) continue;
        auto const& exprs = rnodes[n].exprs();
        ExprContext<M> ctx;
        ctx.modeler = &modeler;
        ctx.rule = &rule;
        ctx.gmap = &gmap;
        ctx.leftpattern = &leftpattern;
        ctx.rowid = static_cast<std::uint32_t>(r);
        ctx.rnodeid = static_cast<std::uint32_t>(n);
        std::uint32_t const a = rule.assoc(n);
        ctx.leftdart = a < L ? leftOf[r * L + a] : NULL_DART;
        ctx.rightdart = rightOf[r * R + n];
        ExprContext<M> const& cref = ctx;
        for (std::size_t j = nodeBegin[n]; j < nodeBegin[n + 1]; ++j)
          values.at(r, n, j - nodeBegin[n]) = (*exprs.at(exprSlots[j]))(cref);
      }
    }
    // An expression may have changed the G-map (nested rule, resize, deletion):
    // re-check what pass 3 relies on so that the links are written whole or not at all.
    for (std::size_t r = 0; r < nrows; ++r)
      for (std::size_t n = 0; n < R; ++n) checkPartners(rightOf[r * R + n], linkDims[n]);
  }
  debugLine("end compute ebd values for every darts : ", ms(), " ms");

  // Pass 3: links.
  for (std::size_t r = 0; r < nrows; ++r) {
    for (std::size_t n = 0; n < R; ++n) {
      std::uint32_t const a = rightOf[r * R + n];
      for (std::uint32_t i = 0; i < 4; ++i) {
        std::uint32_t const t = rnodes[n].arcs()[i];
        if (t != NULL_DART) gmap.link(i, a, rightOf[r * R + t]);
      }
      for (std::size_t p = 0; p < N; ++p) {
        int const h = rnodes[n].label(p);
        if (h >= 0 && h <= 3) gmap.link(static_cast<std::uint32_t>(h), a, rightOf[adjOf[r * N + p] * R + n]);
      }
    }
  }
  debugLine("end linkage the whole right pattern : ", ms(), " ms");

  // Pass 4: values replace whole slot dictionaries.
  if (anyExprs) {
    for (std::size_t r = 0; r < nrows; ++r)
      for (std::size_t n = 0; n < R; ++n) {
        auto& record = gmap.ebds(rightOf[r * R + n]);
        for (std::size_t j = nodeBegin[n]; j < nodeBegin[n + 1]; ++j)
          record.at(exprSlots[j]) = std::move(*values.at(r, n, j - nodeBegin[n]));
      }
  }
  debugLine("end update ebd values : ", ms(), " ms");
  debugLine("Rule completly applied : ", ms(), " ms");
}

}  // namespace talvik
