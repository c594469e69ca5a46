#pragma once

#include "detail/minmax_off.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "application.hpp"
#include "exceptions.hpp"
#include "gmap.hpp"
#include "output.hpp"
#include "rule.hpp"

namespace talvik {

namespace detail {

// The engine's timed progress lines: milliseconds since the application started.
class Stopwatch {
 public:
  double ms() const {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    return static_cast<double>(static_cast<std::int64_t>(ns.count())) / 1000000.0;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

template <class GMap>
void prefetchDart(GMap const& g, std::uint32_t d) {
  if (d < g.darts().size()) __builtin_prefetch(&g.darts()[d]);
}

// Rows far apart in the table touch darts far apart: the passes start the reads of the row
// this far ahead while they work on the current one.
inline constexpr std::size_t PREFETCH_ROWS = 8;

// A thread's spare scratch tables of type S (which links them through its member `next`), kept
// between applications: fresh memory costs a page fault per page, which for the tables of a large
// application is more than the work done in them. An application takes tables for as long as it
// needs them; an expression that applies another rule meanwhile takes other ones.
template <class S>
class ScratchPool {
 public:
  static std::unique_ptr<S> take() {
    std::unique_ptr<S>& head = spare();
    if (!head) return std::make_unique<S>();
    std::unique_ptr<S> s = std::move(head);
    head = std::move(s->next);
    return s;
  }
  static void give(std::unique_ptr<S> s) noexcept {
    std::unique_ptr<S>& head = spare();
    s->next = std::move(head);
    head = std::move(s);
  }

 private:
  static std::unique_ptr<S>& spare() {
    thread_local std::unique_ptr<S> head;
    return head;
  }
};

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
  explicit SearchScratchLease(std::uint64_t size) : s_(ScratchPool<SearchScratch>::take()), size_(size) {
    if (s_->flags.size() < size) {
      s_->flags.resize(size, 0);
      s_->rowOf.resize(size);
    }
  }
  SearchScratchLease(SearchScratchLease const&) = delete;
  SearchScratchLease& operator=(SearchScratchLease const&) = delete;
  ~SearchScratchLease() { release(); }

  // The size of the table the application started with.
  std::uint64_t size() const { return size_; }
  // The taken set, for a dart within the table the application started with: darts outside it
  // are never free, and the search never steps onto them.
  bool isTaken(std::uint32_t d) const { return s_->flags[d] & SearchScratch::TAKEN; }
  // Starts the reads that the search makes of dart d's entries.
  void prefetch(std::uint32_t d) const {
    if (d >= size_) return;
    __builtin_prefetch(&s_->flags[d]);
    __builtin_prefetch(&s_->rowOf[d]);
  }
  void take(std::uint32_t d) {
    if (d < size_) set(d, SearchScratch::TAKEN);
  }
  // The hook-dart index: the first row that holds d as its h0 dart.
  void index(std::uint32_t d, std::size_t row) {
    if (d < size_ && !(s_->flags[d] & SearchScratch::INDEXED)) {
      set(d, SearchScratch::INDEXED);
      s_->rowOf[d] = static_cast<std::uint32_t>(row);
    }
  }
  std::uint32_t rowIndexed(std::uint32_t d) const {
    return d < size_ && (s_->flags[d] & SearchScratch::INDEXED) ? s_->rowOf[d] : NULL_DART;
  }

  // Clears what was set and gives the tables back; later calls do nothing.
  void release() noexcept {
    if (!s_) return;
    for (std::uint32_t d : s_->touched) s_->flags[d] = 0;
    s_->touched.clear();
    ScratchPool<SearchScratch>::give(std::move(s_));
  }

 private:
  void set(std::uint32_t d, std::uint8_t bit) {
    std::uint8_t& f = s_->flags[d];
    if (f == 0) s_->touched.push_back(d);
    f |= bit;
  }
  std::unique_ptr<SearchScratch> s_;
  std::uint64_t size_;
};

// The rows of one application in flat tables: row r's left darts, adjacent rows and right
// darts are one contiguous span each, so a row costs no allocation of its own. The tables come
// from the thread's pool and go back to it, their room kept, unless the application used less
// than a quarter of it: memory stays held only while applications keep needing it.
class RowTable {
 public:
  RowTable(std::size_t L, std::size_t N) : L_(L), N_(N), s_(ScratchPool<Storage>::take()) {}
  RowTable(RowTable const&) = delete;
  RowTable& operator=(RowTable const&) = delete;
  ~RowTable() {
    Storage& s = *s_;
    std::size_t const used = s.left.size() + s.adj.size() + s.right.size();
    if (4 * used < s.left.capacity() + s.adj.capacity() + s.right.capacity()) {
      s.left = {};
      s.adj = {};
      s.right = {};
    } else {
      s.left.clear();
      s.adj.clear();
      s.right.clear();
    }
    ScratchPool<Storage>::give(std::move(s_));
  }

  std::size_t size() const { return count_; }
  std::span<std::uint32_t> left(std::size_t r) { return {s_->left.data() + r * L_, L_}; }
  std::span<std::uint32_t> adjacent(std::size_t r) { return {s_->adj.data() + r * N_, N_}; }
  std::span<std::uint32_t> right(std::size_t r) { return {s_->right.data() + r * R_, R_}; }

  // Appends a row whose darts and adjacent rows are all unset; returns its number. The tables
  // grow by doubling, unset entries and all, so that a row costs no filling of its own.
  std::size_t append() {
    if (count_ == capacity_) {
      capacity_ = capacity_ == 0 ? 16 : 2 * capacity_;
      s_->left.resize(capacity_ * L_, NULL_DART);
      s_->adj.resize(capacity_ * N_, NULL_DART);
    }
    return count_++;
  }
  // Gives every row R unset right darts.
  void addRightDarts(std::size_t R) {
    R_ = R;
    s_->right.assign(count_ * R, NULL_DART);
  }

 private:
  struct Storage {
    std::vector<std::uint32_t> left, adj, right;
    std::unique_ptr<Storage> next;  // pool link
  };

  std::size_t L_, N_, R_ = 0, count_ = 0, capacity_ = 0;
  std::unique_ptr<Storage> s_;
};

// A rule read once for one application, in the shape its passes walk it.
template <class M>
struct RulePlan {
  static constexpr unsigned NB_ARCS = M::dimension + 1;
  static_assert(NB_ARCS <= NB_ALPHAS, "the engine links darts in dimensions 0 to 3 only: the G-map stores no more");
  static bool linksIn(int label) { return label >= 0 && label <= static_cast<int>(M::dimension); }

  struct Arc {
    std::uint32_t dim, target;
  };
  // One link of pass 3: to right node `other` of the same row (explicit arc), or to the same
  // node of the row adjacent through position `other` (implicit arc).
  struct Link {
    std::uint32_t node, dim, other;
    bool implicit;
  };

  std::size_t L, R, N;
  std::vector<std::uint32_t> hooks;       // H
  // The dart field (IDart::fieldOf) hook i's step at position k reads, at i * N + k; NO_STEP for
  // label -1, which makes no step.
  static constexpr std::uint8_t NO_STEP = 0xFF;
  std::vector<std::uint8_t> hookFields;
  std::vector<std::size_t> leftArcBegin;  // L + 1 offsets into leftArcs
  std::vector<Arc> leftArcs;              // explicit arcs of the left nodes, dimension ascending
  std::vector<std::uint32_t> created, kept, deleted, keptLeft;
  std::vector<unsigned> linkDims;         // per right node: dimensions pass 3 links it in
  std::vector<std::uint32_t> linkingPositions;  // positions at which some right node links
  std::vector<Link> links;                // pass 3 of one row, in order

  explicit RulePlan(IRule<M> const& rule)
      : L(rule.leftnodes().size()), R(rule.rightnodes().size()), hooks(rule.searchHooks()) {
    auto const& lnodes = rule.leftnodes();
    N = hooks.empty() ? 0 : lnodes[hooks[0]].orbit().size();
    for (std::uint32_t h : hooks)
      for (std::size_t k = 0; k < N; ++k) hookFields.push_back(stepField(lnodes[h].label(k)));
    leftArcBegin.push_back(0);
    for (auto const& n : lnodes) {
      for (std::uint32_t i = 0; i < NB_ARCS; ++i)
        if (n.arcs()[i] != NULL_DART) leftArcs.push_back({i, n.arcs()[i]});
      leftArcBegin.push_back(leftArcs.size());
    }
  }

  // A label beyond the G-map's dimensions steps to the dart itself, as its own id field does.
  static std::uint8_t stepField(int label) {
    if (label == -1) return NO_STEP;
    return static_cast<std::uint8_t>(label <= static_cast<int>(M::dimension) ? IDart::fieldOf(label) : 0);
  }

  // Arcs naming no node of their side (writable one by one from Python) would index
  // outside a row: refuse the rule before anything is read through them.
  void checkArcs(IRule<M> const& rule) const {
    for (Arc const& a : leftArcs)
      if (a.target >= L) throw TalvikUnfoundLeftNodeExpcetion{};
    for (auto const& n : rule.rightnodes())
      for (std::uint32_t t : n.arcs())
        if (t != NULL_DART && t >= R) throw TalvikUnfoundRightNodeExpcetion{};
  }

  // The right pattern's side: what the passes after the search read.
  void planRightPattern(IRule<M> const& rule) {
    created = rule.createdRightNodesID();
    kept = rule.keptRightNodesID();
    deleted = rule.deletedLeftNodesID();
    auto const& rnodes = rule.rightnodes();
    linkDims.assign(R, 0u);
    std::vector<bool> linking(N, false);
    for (std::uint32_t n = 0; n < R; ++n) {
      for (std::uint32_t i = 0; i < NB_ARCS; ++i) {
        std::uint32_t const t = rnodes[n].arcs()[i];
        if (t == NULL_DART) continue;
        linkDims[n] |= 1u << i;
        linkDims[t] |= 1u << i;
        links.push_back({n, i, t, false});
      }
      for (std::uint32_t p = 0; p < N; ++p) {
        int const h = rnodes[n].label(p);
        if (!linksIn(h)) continue;
        linkDims[n] |= 1u << h;
        linking[p] = true;
        links.push_back({n, static_cast<std::uint32_t>(h), p, true});
      }
    }
    dropRepeatedArcs();
    for (std::uint32_t p = 0; p < N; ++p)
      if (linking[p]) linkingPositions.push_back(p);
    for (std::uint32_t n : kept) keptLeft.push_back(rule.assoc(n));
  }
  // True when every kept node's left partner names a left node, so rows can be read through it.
  bool keptLeftNamesNodes() const {
    return std::all_of(keptLeft.begin(), keptLeft.end(), [this](std::uint32_t l) { return l < L; });
  }

  // An explicit arc is read from both of its nodes. Linking a pair again in a dimension in which
  // nothing was linked since changes nothing, so such a repeat is left out of pass 3.
  void dropRepeatedArcs() {
    std::vector<Link> out;
    for (Link const& l : links) {
      if (!l.implicit) {
        auto const last = std::find_if(out.rbegin(), out.rend(), [&](Link const& e) { return e.dim == l.dim; });
        if (last != out.rend() && !last->implicit &&
            ((last->node == l.node && last->other == l.other) || (last->node == l.other && last->other == l.node)))
          continue;
      }
      out.push_back(l);
    }
    links = std::move(out);
  }
};

// A kept dart must be live and its current partners in the dimensions pass 3 links it in
// must name records: pass 3 frees them.
template <class GMap>
bool partnersNameRecords(GMap const& g, std::uint32_t d, unsigned dims) {
  return g.exists(d) && g.linksNameRecords(d, dims);
}

// The first thing that keeps pass 3 from linking a row's kept darts, in the order validateRows
// reports it: a kept node without a dart, or a dart it cannot link (see partnersNameRecords).
// The kept nodes' left partners must name left nodes.
enum class KeptFault { none, missing, unlinkable };
template <class M>
KeptFault keptFault(typename M::GMap const& g, RulePlan<M> const& plan, std::span<std::uint32_t const> left) {
  for (std::size_t i = 0; i < plan.kept.size(); ++i) {
    std::uint32_t const d = left[plan.keptLeft[i]];
    if (d == NULL_DART) return KeptFault::missing;
    if (!partnersNameRecords(g, d, plan.linkDims[plan.kept[i]])) return KeptFault::unlinkable;
  }
  return KeptFault::none;
}

// The search's side of one application: the taken set, the hook-dart index and the rows.
template <class M>
class LeftPatternSearch {
 public:
  using GMap = typename M::GMap;

  LeftPatternSearch(GMap const& g, RulePlan<M> const& plan, RowTable& rows)
      : g_(g), plan_(plan), rows_(rows), lease_(g.size()) {}

  // Row 0 from the hooks, before it is closed: the hook darts are placed without a test.
  std::vector<std::uint32_t> placeHooks(InputHooks const& hooks) {
    std::vector<std::uint32_t> given(plan_.hooks.size());
    std::size_t const r = rows_.append();
    for (std::size_t l = 0; l < given.size(); ++l) {
      given[l] = hooks(l, 0);
      rows_.left(r)[plan_.hooks[l]] = given[l];
      lease_.take(given[l]);
    }
    // Reading the hooks may have run code that grew or shrank the G-map; nothing the search does
    // from here on runs any. It reads the dart table where it is now, and no further than the
    // table the application began with, whose darts are the only ones it may take.
    darts_ = g_.darts().data();
    nbDarts_ = std::min<std::uint64_t>(g_.darts().size(), lease_.size());
    return given;
  }

  // Places further darts of row r along the left nodes' explicit arcs.
  void close(std::size_t r) {
    if (plan_.leftArcs.empty()) return;
    std::span<std::uint32_t> const left = rows_.left(r);
    stack_.assign(plan_.hooks.begin(), plan_.hooks.end());
    while (!stack_.empty()) {
      std::uint32_t const n = stack_.back();
      stack_.pop_back();
      std::uint32_t const d = left[n];
      for (std::size_t a = plan_.leftArcBegin[n]; a < plan_.leftArcBegin[n + 1]; ++a) {
        auto const [dim, t] = plan_.leftArcs[a];
        std::uint32_t const next = step(d, IDart::fieldOf(static_cast<int>(dim)));
        if (next != NULL_DART && !lease_.isTaken(next)) {
          left[t] = next;
          lease_.take(next);
          stack_.push_back(t);
        }
      }
    }
  }

  // Finds every other row, depth first from row 0.
  void run() {
    failed_ = !plan_.keptLeftNamesNodes();
    checkRow(0);
    // Most rules have one hook: its loops, known to run once, cost nothing.
    if (plan_.hooks.size() == 1)
      runWith<1>();
    else
      runWith<0>();
  }

  void release() { lease_.release(); }

  // True when every row passed, as it was found, the checks of validateRows on its kept darts
  // (the rule's right pattern must be planned before the search).
  bool rowsChecked() const { return !failed_ && checked_ == rows_.size(); }

 private:
  // The search for FixedH hooks, or for any number when FixedH is 0.
  template <std::size_t FixedH>
  void runWith() {
    std::size_t const N = plan_.N, H = FixedH != 0 ? FixedH : plan_.hooks.size();
    std::uint32_t const* const hooks = plan_.hooks.data();
    std::uint8_t const* const fields = plan_.hookFields.data();
    std::uint32_t const h0 = hooks[0];
    std::vector<std::uint32_t> placed(H);
    lease_.index(rows_.left(0)[h0], 0);
    std::vector<std::uint32_t> rowStack{0};
    prefetchSteps(0);
    while (!rowStack.empty()) {
      std::uint32_t const r = rowStack.back();
      rowStack.pop_back();
      for (std::size_t k = 0; k < N; ++k) {
        std::size_t count = 0;
        std::uint32_t stepH0 = NULL_DART;  // the step of h0, kept for the adjacency below
        for (std::size_t i = 0; i < H; ++i) {
          placed[i] = NULL_DART;
          std::uint8_t const field = fields[i * N + k];
          std::uint32_t const d = rows_.left(r)[hooks[i]];
          if (field == RulePlan<M>::NO_STEP || d == NULL_DART) continue;
          std::uint32_t const next = step(d, field);
          if (i == 0) stepH0 = next;
          if (next != NULL_DART && !lease_.isTaken(next)) {
            placed[i] = next;
            lease_.take(next);
            ++count;
          }
        }
        if (count == H) {
          std::size_t const c = rows_.append();
          std::span<std::uint32_t> const left = rows_.left(c);
          for (std::size_t i = 0; i < H; ++i) left[hooks[i]] = placed[i];
          rows_.adjacent(c)[k] = r;
          rows_.adjacent(r)[k] = static_cast<std::uint32_t>(c);
          lease_.index(placed[0], c);
          close(c);
          checkRow(c);
          prefetchSteps(c);
          rowStack.push_back(static_cast<std::uint32_t>(c));
        } else if (count != 0) {
          errorLine("ERROR NOT ISOMORPH HOOKS!!");
          throw TalvikRefoldPatternException{};
        } else if (rows_.adjacent(r)[k] == NULL_DART) {
          // A dart that is no row's h0 dart leaves the entry unset.
          rows_.adjacent(r)[k] = lease_.rowIndexed(stepH0);
        }
      }
    }
  }
  // validateRows' checks on row r's kept darts, made while they were just read. A failure is
  // only noted: validateRows reports it, in its own order, once the search is over.
  void checkRow(std::size_t r) {
    if (failed_) return;
    if (keptFault(g_, plan_, rows_.left(r)) != KeptFault::none)
      failed_ = true;
    else
      ++checked_;
  }

  // The dart one step from d through a dart field, or NULL_DART where there is none (d or the link
  // names no record, or the dart reached is deleted). Only live darts are ever taken, the hook
  // darts aside, and a deleted hook dart fails the application before anything changes whatever
  // the rows say: so a taken dart needs no look at its record, and in a search that covers much
  // of the G-map most steps reach one.
  std::uint32_t step(std::uint32_t d, std::size_t field) const {
    if (d >= nbDarts_) return NULL_DART;
    std::uint32_t const n = darts_[d].field(field);
    if (n >= nbDarts_) return NULL_DART;
    if (lease_.isTaken(n)) return n;
    return darts_[n].exists() ? n : NULL_DART;
  }
  // The darts that row r's steps reach lie anywhere in the table: their reads start when the
  // row is found, so that they overlap with the work on the rows found before it.
  void prefetchSteps(std::size_t r) {
    std::size_t const N = plan_.N;
    for (std::size_t i = 0; i < plan_.hooks.size(); ++i) {
      std::uint32_t const d = rows_.left(r)[plan_.hooks[i]];
      if (d >= nbDarts_) continue;
      for (std::size_t k = 0; k < N; ++k) {
        std::uint8_t const field = plan_.hookFields[i * N + k];
        if (field == RulePlan<M>::NO_STEP || field == 0) continue;  // no step, or d itself
        std::uint32_t const n = darts_[d].field(field);
        lease_.prefetch(n);
        if (n < nbDarts_) __builtin_prefetch(darts_ + n);
      }
    }
  }

  GMap const& g_;
  RulePlan<M> const& plan_;
  RowTable& rows_;
  IDart const* darts_ = nullptr;  // set once the hooks are placed
  std::uint64_t nbDarts_ = 0;
  SearchScratchLease lease_;
  std::vector<std::uint32_t> stack_;
  std::size_t checked_ = 0;
  bool failed_ = false;
};

template <class GMap>
void checkPartners(GMap const& g, std::uint32_t d, unsigned dims) {
  if (!partnersNameRecords(g, d, dims)) throw TalvikUnexistentDartException{};
}

// The one place where rows are validated, before the G-map changes: after it, every dart
// pass 3 reaches names a record.
template <class M>
void validateRows(typename M::GMap const& g, RulePlan<M> const& plan, RowTable& rows,
                  std::vector<std::uint32_t> const& hookDarts, bool keptDartsChecked) {
  if (!plan.keptLeftNamesNodes()) throw TalvikUnfoundLeftNodeExpcetion{};
  for (std::uint32_t d : hookDarts)
    if (!g.exists(d)) throw TalvikUnexistentDartException{};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Kept darts the search checked as it found them all passed: only the adjacency is left.
    if (!keptDartsChecked) {
      if (r + PREFETCH_ROWS < rows.size())
        for (std::uint32_t l : plan.keptLeft) prefetchDart(g, rows.left(r + PREFETCH_ROWS)[l]);
      switch (keptFault(g, plan, rows.left(r))) {
        case KeptFault::missing: throw TalvikRefoldPatternException{};
        case KeptFault::unlinkable: throw TalvikUnexistentDartException{};
        case KeptFault::none: break;
      }
    }
    for (std::uint32_t p : plan.linkingPositions)
      if (rows.adjacent(r)[p] == NULL_DART) throw TalvikRefoldPatternException{};
  }
}

// Pass 1: the created nodes get the new darts, the kept ones their left partner's dart.
template <class M>
void assignRightDarts(RulePlan<M> const& plan, RowTable& rows, std::uint32_t firstNew) {
  std::size_t const nc = plan.created.size();
  rows.addRightDarts(plan.R);
  std::uint32_t next = firstNew;  // row r's created darts are the ids from firstNew + r * nc on
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::span<std::uint32_t> const right = rows.right(r), left = rows.left(r);
    for (std::size_t i = 0; i < nc; ++i) right[plan.created[i]] = next++;
    for (std::size_t i = 0; i < plan.kept.size(); ++i) right[plan.kept[i]] = left[plan.keptLeft[i]];
  }
}

// The expressions' results, one entry per row, right node and slot that has an expression
// (nodes in order, slots ascending within a node), appended in that order as pass 2 computes
// them. Pass 4 swaps each for the slot's old value, if there was one. Entries still held are
// released row by row, nodes in order, last slot first, as whole records of values would be;
// an application whose slots had no values before releases nothing, and reads no entry again.
template <class M>
class ExprValues {
 public:
  using T = typename M::value_type;

  ExprValues(IRule<M> const& rule, std::size_t rows) {
    auto const& rnodes = rule.rightnodes();
    nodeBegin_.push_back(0);
    for (auto const& n : rnodes) {
      if (n.hasExprs())
        for (std::size_t k = 0; k < NB_SLOTS; ++k)
          if (auto const& f = n.exprs().at(k)) {
            slots_.push_back(static_cast<std::uint8_t>(k));
            functions_.push_back(&*f);
          }
      nodeBegin_.push_back(slots_.size());
    }
    perRow_ = slots_.size();
    if (perRow_ == 0) return;
    held_.reserve(rows * perRow_);
    values_ = std::allocator<T>().allocate(rows * perRow_);
    capacity_ = rows * perRow_;
  }
  ExprValues(ExprValues const&) = delete;
  ExprValues& operator=(ExprValues const&) = delete;
  ~ExprValues() {
    if (live_ != 0) {
      std::size_t const R = nodeBegin_.size() - 1, size = held_.size();
      for (std::size_t base = 0; base < size; base += perRow_)
        for (std::size_t n = 0; n < R; ++n)
          for (std::size_t j = nodeBegin_[n + 1]; j > nodeBegin_[n]; --j)
            if (base + j - 1 < size && held_[base + j - 1]) std::destroy_at(values_ + base + j - 1);
    }
    if (values_) std::allocator<T>().deallocate(values_, capacity_);
  }

  bool empty() const { return perRow_ == 0; }
  // The slots node n has expressions in and their functions, side by side.
  std::span<std::uint8_t const> slots(std::size_t n) const {
    return {slots_.data() + nodeBegin_[n], nodeBegin_[n + 1] - nodeBegin_[n]};
  }
  std::span<ExprFunction<M> const* const> functions(std::size_t n) const {
    return {functions_.data() + nodeBegin_[n], nodeBegin_[n + 1] - nodeBegin_[n]};
  }
  // The next entry, in the table's order; never more than the rows given.
  void append(T&& v) {
    std::construct_at(values_ + held_.size(), std::move(v));
    held_.push_back(1);
    ++live_;
  }
  // Once every entry is in: hands entry j of node n in row r to `exchange`, which stores it and
  // gives back the old value, if any, to be held instead.
  template <class Exchange>
  void swapOut(std::size_t r, std::size_t n, std::size_t j, Exchange&& exchange) {
    std::size_t const i = r * perRow_ + nodeBegin_[n] + j;
    std::optional<T> old = exchange(std::move(values_[i]));
    if (old) {
      values_[i] = std::move(*old);
    } else {
      std::destroy_at(values_ + i);  // a moved-from value: releases nothing
      held_[i] = 0;
      --live_;
    }
  }

 private:
  std::vector<std::size_t> nodeBegin_;  // R + 1 offsets
  std::vector<std::uint8_t> slots_;
  std::vector<ExprFunction<M> const*> functions_;  // the rule's, which no expression can change
  std::size_t perRow_ = 0;
  T* values_ = nullptr;  // entry i is a live value exactly when held_[i] is set
  std::size_t capacity_ = 0;
  std::vector<std::uint8_t> held_;
  std::size_t live_ = 0;
};

// Pass 2: every expression, row by row, nodes in order, slots ascending. The results go to
// the value table only; nothing is written to the G-map yet.
template <class M>
void evaluateExpressions(M& modeler, typename M::GMap& gmap, IRule<M> const& rule, RulePlan<M> const& plan,
                         RowTable& rows, ExprValues<M>& values) {
  std::vector<std::uint32_t> leftpattern(plan.L);  // the context's view of the row's left darts
  std::vector<std::uint32_t> assoc(plan.R);
  for (std::uint32_t n = 0; n < plan.R; ++n) assoc[n] = rule.assoc(n);
  ExprContext<M> ctx;
  ctx.modeler = &modeler;
  ctx.rule = &rule;
  ctx.gmap = &gmap;
  ctx.leftpattern = &leftpattern;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::span<std::uint32_t> const left = rows.left(r);
    std::copy(left.begin(), left.end(), leftpattern.begin());
    ctx.rowid = static_cast<std::uint32_t>(r);
    for (std::uint32_t n = 0; n < plan.R; ++n) {
      std::span<ExprFunction<M> const* const> const functions = values.functions(n);
      if (functions.empty()) continue;
      std::uint32_t const a = assoc[n];
      ctx.rnodeid = n;
      ctx.leftdart = a < plan.L ? left[a] : NULL_DART;
      ctx.rightdart = rows.right(r)[n];
      ExprContext<M> const& cref = ctx;
      for (ExprFunction<M> const* f : functions) values.append((*f)(cref));
    }
  }
  // An expression may have changed the G-map (nested rule, resize, deletion): re-check
  // what pass 3 relies on so that the links are written whole or not at all.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r + PREFETCH_ROWS < rows.size())
      for (std::uint32_t d : rows.right(r + PREFETCH_ROWS)) prefetchDart(gmap, d);
    for (std::size_t n = 0; n < plan.R; ++n) checkPartners(gmap, rows.right(r)[n], plan.linkDims[n]);
  }
}

// Pass 3: the right pattern's links, row by row, in the rule's order. Every dart reached was
// checked, and links only ever name darts of the table, so the records are read unchecked.
template <class M>
void linkRightPattern(typename M::GMap& gmap, RulePlan<M> const& plan, RowTable& rows) {
  auto& darts = gmap.darts();
  auto link = [&darts](std::uint32_t d, std::uint32_t a, std::uint32_t b) {
    std::uint32_t const pa = darts[a].alpha(d), pb = darts[b].alpha(d);
    darts[pa].setAlpha(d, pa);
    darts[pb].setAlpha(d, pb);
    darts[a].setAlpha(d, b);
    darts[b].setAlpha(d, a);
  };
  auto other = [&](std::size_t r, typename RulePlan<M>::Link const& l) {
    return l.implicit ? rows.right(rows.adjacent(r)[l.other])[l.node] : rows.right(r)[l.other];
  };
  std::size_t const nrows = rows.size();
  for (std::size_t r = 0; r < nrows; ++r) {
    // Two steps ahead: first the adjacent rows' right darts, then the darts they name.
    if (r + 2 * PREFETCH_ROWS < nrows)
      for (std::uint32_t p : plan.linkingPositions) {
        std::uint32_t const a = rows.adjacent(r + 2 * PREFETCH_ROWS)[p];
        if (a < nrows) __builtin_prefetch(rows.right(a).data());
      }
    if (r + PREFETCH_ROWS < nrows)
      for (auto const& l : plan.links) prefetchDart(gmap, other(r + PREFETCH_ROWS, l));
    for (auto const& l : plan.links) link(l.dim, rows.right(r)[l.node], other(r, l));
  }
}

// Pass 4: the values replace whole slot dictionaries. The old ones are moved out into the
// value table and released with it, once the G-map's records are all written: releasing one
// may run code that grows the G-map.
template <class M>
void writeValues(typename M::GMap& gmap, RulePlan<M> const& plan, RowTable& rows, ExprValues<M>& values) {
  using T = typename M::value_type;
  auto const& records = gmap.records();
  std::size_t const nrows = rows.size();
  for (std::size_t r = 0; r < nrows; ++r) {
    if (r + PREFETCH_ROWS < nrows)
      for (std::size_t n = 0; n < plan.R; ++n) {
        std::uint32_t const d = rows.right(r + PREFETCH_ROWS)[n];
        for (std::uint8_t k : values.slots(n))
          if (d < records.size()) __builtin_prefetch(&records[d].at(k));
      }
    for (std::size_t n = 0; n < plan.R; ++n) {
      std::span<std::uint8_t const> const slots = values.slots(n);
      std::uint32_t const d = rows.right(r)[n];
      for (std::size_t j = 0; j < slots.size(); ++j)
        values.swapOut(r, n, j, [&](T&& v) { return gmap.exchangeEbd(d, slots[j], std::move(v)); });
    }
  }
}

}  // namespace detail

// Applies a compiled rule to gmap at the hook darts, writing the engine's progress lines.
//
// All-or-nothing: every check (hook count, isomorphic hooks, hook darts that are no
// live dart, arcs naming no node, incomplete rows, unknown adjacent rows, links that
// lead outside the table) runs before the first dart is made. Only an exception from
// an expression leaves the new darts behind, free and with their default values.
template <class M>
void applyRule(M& modeler, typename M::GMap& gmap, IRule<M> const& rule, InputHooks const& hooks) {
  detail::Stopwatch const clock;
  debugLine("Apply rule ", rule.name(), " on gmap ", gmap.id());

  detail::RulePlan<M> plan(rule);
  detail::RowTable rows(plan.L, plan.N);
  detail::LeftPatternSearch<M> search(gmap, plan, rows);
  if (plan.hooks.size() != hooks.sizeCol()) {
    errorLine("ERROR NOT ENOUGH HOOKS!!");
    throw TalvikInputHookWrongSizeException{};
  }
  plan.checkArcs(rule);
  plan.planRightPattern(rule);  // read once the arcs are known to name nodes; the search uses it

  // Closing the first row may overwrite a hook node's dart, so the given ones are kept for the check.
  std::vector<std::uint32_t> const hookDarts = search.placeHooks(hooks);
  debugLine("Check hook and prepare first row: ", clock.ms(), " ms");
  search.close(0);
  debugLine("end preparation first row of left pattern: ", clock.ms(), " ms");
  if (plan.L != 0 && !plan.hooks.empty()) search.run();
  search.release();
  debugLine("end search left pattern : ", clock.ms(), " ms");

  debugLine("preparation of right pattern ");
  debugLine("size of left pattern: ", rows.size());
  debugLine("size of created darts: ", plan.created.size());
  debugLine("size of kept darts: ", plan.kept.size());
  debugLine("size of deleted darts: ", plan.deleted.size());
  detail::validateRows(gmap, plan, rows, hookDarts, search.rowsChecked());

  std::uint64_t const nbNew = static_cast<std::uint64_t>(plan.created.size()) * rows.size();
  std::uint32_t const firstNew = gmap.make_dart_range(nbNew);
  debugLine("created darts: ", nbNew);
  detail::assignRightDarts(plan, rows, firstNew);
  debugLine("end preparation right pattern : ", clock.ms(), " ms");
  debugLine("compute ebd values for every darts : ", clock.ms(), " ms ");

  detail::ExprValues<M> values(rule, rows.size());
  if (!values.empty()) detail::evaluateExpressions(modeler, gmap, rule, plan, rows, values);
  debugLine("end compute ebd values for every darts : ", clock.ms(), " ms");
  detail::linkRightPattern(gmap, plan, rows);
  debugLine("end linkage the whole right pattern : ", clock.ms(), " ms");
  if (!values.empty()) detail::writeValues(gmap, plan, rows, values);
  debugLine("end update ebd values : ", clock.ms(), " ms");
  debugLine("Rule completly applied : ", clock.ms(), " ms");
}

}  // namespace talvik

#include "detail/minmax_restore.hpp"
