#pragma once

#include "detail/minmax_off.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "detail/pod_table.hpp"
#include "embedding.hpp"
#include "exceptions.hpp"
#include "memory.hpp"
#include "output.hpp"

namespace talvik {

inline constexpr std::uint32_t NULL_DART = 0xFFFFFFFFu;
inline constexpr std::uint32_t NB_ALPHAS = 4;
// Ids are 32-bit and NULL_DART is reserved, so a table holds at most this many records.
inline constexpr std::uint64_t MAX_DARTS = NULL_DART;

// ---------------------------------------------------------------------------
// IDart: one record of a G-map's dart table.
// ---------------------------------------------------------------------------
class IDart {
 public:
  explicit IDart(std::uint32_t id) : fields_{id, id, id, id, id} {}

  std::uint32_t id() const { return fields_[0]; }
  // The alpha read rule: the link in dimension i for i in 0..3, the record's own id for any other i.
  std::uint32_t alpha(std::uint32_t i) const { return i < NB_ALPHAS ? fields_[i + 1] : fields_[0]; }
  // The same rule for an orbit item, which may be negative: items outside 0..3 read the own id.
  std::uint32_t alphaItem(int k) const { return fields_[fieldOf(k)]; }
  // The field that item k reads: 0 is the own id, 1 to 4 the links in dimensions 0 to 3. Loops
  // that read one item many times look its field up once.
  static constexpr std::size_t fieldOf(int k) {
    return k >= 0 && k < static_cast<int>(NB_ALPHAS) ? static_cast<std::size_t>(k) + 1 : 0;
  }
  std::uint32_t field(std::size_t f) const { return fields_[f]; }
  bool exists() const { return id() != NULL_DART; }
  bool isFree(std::uint32_t i) const { return alpha(i) == id(); }

  // One-sided write of a link; dimensions above 3 have no storage and are ignored.
  void setAlpha(std::uint32_t i, std::uint32_t v) {
    if (i < NB_ALPHAS) fields_[i + 1] = v;
  }
  void markDeleted() { std::fill(std::begin(fields_), std::end(fields_), NULL_DART); }

 private:
  std::uint32_t fields_[1 + NB_ALPHAS];
};

// ---------------------------------------------------------------------------
// IGMap: the dart table and the parallel table of embedding records.
// ---------------------------------------------------------------------------
template <class M>
class IGMap {
 public:
  using Modeler = M;
  using Dart = IDart;
  using Record = typename M::EbdRecord;
  using Descriptors = typename M::Descriptors;
  using value_type = typename M::value_type;
  // The slot of record slot K, and the slot type of uniform records.
  template <std::size_t K>
  using SlotAt = std::remove_cvref_t<decltype(std::declval<Record&>().template get<K>())>;
  using Slot = SlotAt<0>;

  // What one dart costs in the tables; its values are made on first use, elsewhere.
  static constexpr std::uint64_t bytesPerDart = sizeof(Dart) + sizeof(Record);

  IGMap(std::weak_ptr<M> modeler, M* address, std::uint32_t id, std::shared_ptr<Descriptors const> descriptors)
      : modeler_(std::move(modeler)), modelerAddress_(address), id_(id), descriptors_(std::move(descriptors)) {}
  IGMap(IGMap const&) = delete;
  IGMap& operator=(IGMap const&) = delete;
  ~IGMap() {
    if constexpr (lazy) {
      Dropped dropped;
      dropPendingFrom(ebds_.size(), dropped);
    }
  }

  std::uint32_t id() const { return id_; }
  std::uint64_t size() const { return darts_.size(); }
  std::uint32_t nextId() const { return nextId_; }

  // The modeler that made this G-map, or a null pointer once it is destroyed.
  std::shared_ptr<M> modeler() const { return modeler_.lock(); }
  std::weak_ptr<M> const& modelerRef() const { return modeler_; }
  M* modelerAddress() const { return modelerAddress_; }

  bool exists(std::uint32_t id) const { return id < darts_.size() && darts_[id].exists(); }

  // Checked access: an id that names no record throws and touches nothing.
  Dart& dart(std::uint32_t id) {
    if (id >= darts_.size()) throw TalvikUnexistentDartException{};
    return darts_[id];
  }
  Dart const& dart(std::uint32_t id) const {
    if (id >= darts_.size()) throw TalvikUnexistentDartException{};
    return darts_[id];
  }
  // Embedding values. A slot's value is made by its descriptor when it is first asked for and
  // kept, so every later access sees that same value; darts added by one make_darts or resize
  // share one value per slot, made once for all of them. Accessors return values (a new
  // reference for Python objects) and look the record up by id on every call: no reference
  // into the table survives the user code that making or releasing a value can run.
  //   ebd<K>(id), ebd(id, k)      the value of slot K / k of dart id, made on first use
  //   setEbd(id, k, v)            stores v; the old value is released after the write
  //   exchangeEbd(id, k, v)       stores v and hands back the old value, if one was made, for
  //                               the caller to release once its own tables are consistent
  //   ebds(id)                    a view with the same operations for one dart
  // Each throws TalvikUnexistentDartException when id names no record.
  template <std::size_t K>
  auto ebd(std::uint32_t id) {
    using S = SlotAt<K>;
    if constexpr (!S::lazy) {
      return record(id).template get<K>().value();
    } else {
      // A dart of a shared run reads its value without making its record.
      if (PendingRun const* run = sharedRunOf(id)) {
        if (Column const& written = run->written[K])
          if (std::uintptr_t const v = written[id - run->base]) return Counted::borrow(v);
        return readShared<K>(run->cells[K]);
      }
      S& slot = record(id).template get<K>();
      if (slot.made()) return slot.value();
      return make<K>(id, slot);
    }
  }
  value_type ebd(std::uint32_t id, std::size_t k) {
    if (k >= Record::size) throw std::out_of_range("no such embedding slot");
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
      static constexpr value_type (*readers[])(IGMap&, std::uint32_t) = {&IGMap::template readSlot<K>...};
      return readers[k](*this, id);
    }(std::make_index_sequence<Record::size>{});
  }
  std::optional<value_type> exchangeEbd(std::uint32_t id, std::size_t k, value_type v) {
    if (k >= Record::size) throw std::out_of_range("no such embedding slot");
    if constexpr (lazy)
      if (PendingRun* run = sharedRunOf(id)) return exchangeWritten(*run, id, k, std::move(v));
    Slot& slot = record(id).at(k);
    std::optional<value_type> old;
    if (slot.made()) old = slot.value();
    // Dropping the old slot runs no user code: `old` holds its value, if there is one.
    slot = Slot(std::move(v));
    return old;
  }
  void setEbd(std::uint32_t id, std::size_t k, value_type v) { auto old = exchangeEbd(id, k, std::move(v)); }

  // One dart's embedding values, by id (see above); it holds no reference into the table.
  class EbdView {
   public:
    // Values are returned const, so that assigning to one (meant as a store) does not compile.
    template <std::size_t K>
    auto const get() const {
      return g_->template ebd<K>(id_);
    }
    value_type const at(std::size_t k) const { return g_->ebd(id_, k); }
    void set(std::size_t k, value_type v) const { g_->setEbd(id_, k, std::move(v)); }
    std::optional<value_type> exchange(std::size_t k, value_type v) const {
      return g_->exchangeEbd(id_, k, std::move(v));
    }

   private:
    friend class IGMap;
    EbdView(IGMap& g, std::uint32_t id) : g_(&g), id_(id) {}
    IGMap* g_;
    std::uint32_t id_;
  };
  EbdView ebds(std::uint32_t id) {
    if (id >= darts_.size()) throw TalvikUnexistentDartException{};
    return EbdView(*this, id);
  }

  // Unchecked views for traversals that validate ids themselves.
  detail::PodTable<Dart> const& darts() const { return darts_; }
  detail::PodTable<Dart>& darts() { return darts_; }
  // The records in the table. Those of the last darts may still be pending (see PendingRun):
  // darts from records().size() on have theirs made when first written to.
  std::vector<Record> const& records() const { return ebds_; }

  // ---- Reading links: the name says what is checked; nothing here changes the map. ----

  // The link of dart id in dim as stored (it may name no record); throws when id names none.
  std::uint32_t alpha(std::uint32_t id, std::uint32_t dim) const { return dart(id).alpha(dim); }
  // The id held by the record that dart id links to in dim (NULL_DART for a deleted one);
  // throws when id or that link names no record.
  std::uint32_t neighbour(std::uint32_t id, std::uint32_t dim) const { return dart(alpha(id, dim)).id(); }
  // As neighbour, for an orbit item, never throwing: NULL_DART when id or its link names no record.
  std::uint32_t neighbourOrNull(std::uint32_t id, int item) const {
    if (id >= darts_.size()) return NULL_DART;
    std::uint32_t const n = darts_[id].alphaItem(item);
    return n < darts_.size() ? darts_[n].id() : NULL_DART;
  }
  // True when every link of dart id in the dimensions of dims (bit k for alpha_k) names a record;
  // id must name a record. What a traversal checks once before it reads links unchecked.
  bool linksNameRecords(std::uint32_t id, unsigned dims) const {
    Dart const& d = darts_[id];
    std::size_t const size = darts_.size();
    for (std::uint32_t k = 0; k < NB_ALPHAS; ++k)
      if ((dims >> k & 1u) && d.alpha(k) >= size) return false;
    return true;
  }
  // The dart that dart id links to in dim, or id itself when that dart is deleted (such a link
  // reads as free). Unchecked: id and the link must name records (see linksNameRecords).
  std::uint32_t liveNeighbourUnchecked(std::uint32_t id, std::uint32_t dim) const {
    std::uint32_t const n = darts_[id].alpha(dim);
    return darts_[n].exists() ? n : id;
  }

  // ---- Operations that change links ----

  // Links a and b in dimension d; their former partners become free in d.
  void link(std::uint32_t d, std::uint32_t a, std::uint32_t b) {
    if (d >= NB_ALPHAS) return;
    Dart& da = dart(a);
    Dart& db = dart(b);
    std::uint32_t const pa = da.alpha(d), pb = db.alpha(d);
    Dart& dpa = dart(pa);
    Dart& dpb = dart(pb);
    dpa.setAlpha(d, pa);
    dpb.setAlpha(d, pb);
    da.setAlpha(d, b);
    db.setAlpha(d, a);
  }

  void unlink(std::uint32_t d, std::uint32_t a) {
    if (d >= NB_ALPHAS) return;
    Dart& da = dart(a);
    std::uint32_t const p = da.alpha(d);
    dart(p).setAlpha(d, p);
    da.setAlpha(d, a);
  }

  void remove(std::uint32_t id) { dart(id).markDeleted(); }

  // Creates n darts sharing one value per slot, writing the engine's lines. Nothing here runs
  // user code, so the ids read first are still the next ones when the darts are added.
  std::vector<std::uint32_t> make_darts(std::uint64_t n) {
    std::vector<std::uint32_t> created;
    std::uint32_t const first = makeDartRange(n, [&] {
      created.resize(n);
      return created.size();
    });
    for (std::uint64_t k = 0; k < n; ++k) created[k] = first + static_cast<std::uint32_t>(k);
    return created;
  }
  // As make_darts, for callers that only need the first id: the new ids are consecutive.
  std::uint32_t make_dart_range(std::uint64_t n) {
    return makeDartRange(n, [n] { return n; });
  }

  // Creates n darts, each with values of its own (made on first use); prints nothing.
  // Returns the id of the first new dart.
  std::uint32_t make_pdarts(std::uint64_t n) {
    checkGrowth(n);
    growBoth(darts_.size() + n);
    std::uint32_t const first = static_cast<std::uint32_t>(darts_.size());
    if constexpr (lazy) {
      appendPending(n, true);
    } else {
      appendRecords(n, [this] { return defaultRecord(); });
    }
    appendDarts(n);
    nextId_ = static_cast<std::uint32_t>(darts_.size());
    return first;
  }

  void resize(std::uint64_t n) {
    if (n > MAX_DARTS) throw std::length_error("too many darts for a G-map");
    if (n > darts_.size()) {
      std::uint64_t const added = n - darts_.size();
      growBoth(n);
      appendShared(added);
      appendDarts(added);
      nextId_ = static_cast<std::uint32_t>(n);
      return;
    }
    // The dropped values are released when `dropped` goes, once the tables agree again:
    // their finalisers may run user code that reaches this G-map.
    Dropped dropped = takeRecordsFrom(n);
    darts_.resize(n, Dart(NULL_DART));
    nextId_ = static_cast<std::uint32_t>(n);
  }

  void clear() {
    Dropped dropped = takeRecordsFrom(0);  // released last, as in resize
    darts_.clear();
    nextId_ = 0;
  }

  void reserve(std::uint64_t n) {
    if (n > MAX_DARTS) throw std::length_error("too many darts for a G-map");
    reserveBoth(n);
  }

 private:
  // make_darts' lines around the growth; listIds makes the caller's list of ids, if any, and
  // gives its size. Returns the first new id.
  template <class ListIds>
  std::uint32_t makeDartRange(std::uint64_t n, ListIds&& listIds) {
    debugLine("make_darts: ", n);
    std::uint32_t const first = nextId_;
    debugLine("first index: ", first);
    checkGrowth(n);
    growBoth(darts_.size() + n);
    // Records first: only they can fail, and the dart table must never outgrow them.
    appendShared(n);
    appendDarts(n);
    debugLine("resize darts : ", darts_.size());
    debugLine("resize ebds : ", ebds_.size());
    auto const listed = listIds();
    debugLine("size of created darts: ", listed);
    nextId_ = first + static_cast<std::uint32_t>(n);
    debugLine("last index: ", nextId_);
    debugLine("end fill new darts. ");
    return first;
  }
  template <std::size_t K>
  static value_type readSlot(IGMap& g, std::uint32_t id) {
    return g.template ebd<K>(id);
  }
  // Makes the value of lazy slot K of dart id, which is not made yet.
  template <std::size_t K>
  auto make(std::uint32_t id, SlotAt<K>& slot) {
    using S = SlotAt<K>;
    // Making the value may run user code that changes this table: hold the shared value, if
    // any, and look the slot up again afterwards.
    S const pin = slot.share();
    auto made = descriptors_->template get<K>().defaultValue();
    if (pin.shared()) return pin.fill(std::move(made));
    S& again = record(id).template get<K>();
    if (again.made()) return again.value();
    if (again.shared()) return again.fill(std::move(made));
    again = S(made);
    return made;
  }
  // Records whose slots all hold counted values made on first use: their darts may wait for
  // their records (see PendingRun).
  static constexpr bool lazy = [] {
    return []<std::size_t... K>(std::index_sequence<K...>) {
      return ((SlotAt<K>::lazy && std::is_same_v<SlotAt<K>, Slot>) && ...);
    }(std::make_index_sequence<Record::size>{});
  }();
  // A record of the descriptors' default values, asked once each, in slot order.
  Record defaultRecord() const {
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
      return Record{SlotAt<K>(descriptors_->template get<K>().defaultValue())...};
    }(std::make_index_sequence<Record::size>{});
  }
  // The checked record of dart id, made if it was pending; used only between two steps that
  // run no user code.
  Record& record(std::uint32_t id) {
    if (id >= darts_.size()) throw TalvikUnexistentDartException{};
    if constexpr (lazy)
      if (id >= ebds_.size()) storePending(id);
    return ebds_[id];
  }

  // ---- Pending records ----
  // Darts added in bulk (make_darts, resize, a rule's new darts) are what most of a G-map's
  // growth is, and most of them are never given values of their own. Their records are not
  // written out: the darts from ebds_.size() to darts_.size() are covered, in id order, by
  // runs that say what each dart's record holds. An own run's darts have values of their own,
  // still to be made: the first access to one writes out the records up to it. A shared run
  // has one value per slot for all its darts, read without any record, and a value written to
  // one of its darts goes to the run's column for that slot.
  using Shared = SharedEbd<value_type>;
  using Counted = CountedValue<value_type>;
  using Cells = std::array<Shared*, Record::size>;
  struct FreeColumn {
    void operator()(std::uintptr_t* p) const noexcept { std::free(p); }
  };
  // One slot's values written to single darts of a shared run, by offset from the run's base;
  // 0 where the dart still shares the run's value. Made zeroed at the slot's first write.
  using Column = std::unique_ptr<std::uintptr_t[], FreeColumn>;
  struct PendingRun {
    std::uint64_t base;  // the run's first dart as it was made
    std::uint64_t end;   // the run covers the darts from the previous run's end (or ebds_.size()) to end
    bool own;            // values of the darts' own, still to be made: no cells
    Cells cells;         // shared runs: each counts every dart that shares it, in the table or not
    std::array<Column, Record::size> written;
  };

  // The shared run of dart id, or a null pointer when the dart is no pending dart of a shared
  // run (it has its record, is in an own run, or names no record).
  PendingRun* sharedRunOf(std::uint64_t id) {
    if (id < ebds_.size() || id >= darts_.size()) return nullptr;
    auto const run = std::upper_bound(pending_.begin(), pending_.end(), id,
                                      [](std::uint64_t i, PendingRun const& r) { return i < r.end; });
    return run->own ? nullptr : &*run;
  }
  // Lets n darts of a shared run leave its value of slot k; the cell goes with the last of them.
  // Returns the value (0 if never made), whose n references the caller now holds.
  static std::uintptr_t leaveShared(PendingRun& run, std::size_t k, std::uint64_t n) {
    Shared* const cell = run.cells[k];
    if (cell->slots == n) run.cells[k] = nullptr;
    return Slot::leave(cell, n);
  }
  void appendPending(std::uint64_t n, bool own, Cells const& cells = {}) {
    std::uint64_t const end = darts_.size() + n;
    if (own && !pending_.empty() && pending_.back().own) {
      pending_.back().end = end;  // runs of own values need no boundary between them
      return;
    }
    pending_.push_back({darts_.size(), end, own, cells, {}});
  }
  // A write to slot k of a pending dart of a shared run goes to the run's column for the slot:
  // the dart leaves the shared value, whose reference it held (if the value was made) goes to
  // the caller as the old value, and no record is written out.
  std::optional<value_type> exchangeWritten(PendingRun& run, std::uint64_t id, std::size_t k, value_type v) {
    Column& written = run.written[k];
    if (!written) {
      written.reset(static_cast<std::uintptr_t*>(std::calloc(run.end - run.base, sizeof(std::uintptr_t))));
      if (!written) throw std::bad_alloc();
    }
    std::uintptr_t& entry = written[id - run.base];
    std::uintptr_t old = entry;
    if (old == 0) old = leaveShared(run, k, 1);
    entry = Counted::release(std::move(v));
    if (old == 0) return std::nullopt;
    // The caller gets the reference the dart held; the borrowed one goes at once, which runs no
    // user code while the caller's holds the value.
    std::optional<value_type> out(Counted::borrow(old));
    Counted::dropRef(old);
    return out;
  }
  // Writes out the pending records up to and including dart id's. The cells already count
  // the records that join them, so nothing here runs user code.
  void storePending(std::uint64_t id) {
    // Room for every dart's record at once: moving records as the table grows costs far more than
    // the room, which takes memory only once written.
    if (id >= ebds_.capacity()) ebds_.reserve(std::max<std::uint64_t>(id + 1, darts_.capacity()));
    while (ebds_.size() <= id) {
      PendingRun& run = pending_.front();
      std::uint64_t const upTo = std::min<std::uint64_t>(run.end, id + 1);
      if (run.own) {
        ebds_.resize(upTo);
      } else {
        while (ebds_.size() < upTo) {
          std::uint64_t const i = ebds_.size() - run.base;
          Record& r = ebds_.emplace_back();
          for (std::size_t k = 0; k < Record::size; ++k) {
            std::uintptr_t const v = run.written[k] ? std::exchange(run.written[k][i], 0) : 0;
            if (v)
              r.at(k) = Slot::adopting(v);  // the dart's own value moves into its record
            else
              r.at(k).join(run.cells[k]);
          }
        }
      }
      if (ebds_.size() == run.end) pending_.pop_front();
    }
  }
  // The value of a pending dart's shared slot K, made if it was not yet.
  template <std::size_t K>
  auto readShared(Shared* cell) {
    if (cell->value) return Counted::borrow(cell->value);
    // Making the value may run user code that drops the run: a slot of its own keeps the cell.
    Slot const pin = Slot::sharing(cell);
    return pin.fill(descriptors_->template get<K>().defaultValue());
  }

  void checkGrowth(std::uint64_t n) const {
    if (n > MAX_DARTS - darts_.size()) throw std::length_error("too many darts for a G-map");
  }
  void reserveBoth(std::uint64_t n) {
    requireMemory(n, bytesPerDart);
    darts_.reserve(n);
    ebds_.reserve(n);
  }
  // Room for n darts before appending: at least doubling, so that a G-map grown by many
  // small additions copies its tables a logarithmic number of times, not once per addition.
  // Records that may be pending get their room when they are written out.
  void growBoth(std::uint64_t n) {
    if (n <= darts_.capacity() && (lazy || n <= ebds_.capacity())) return;
    std::uint64_t const doubled = std::min<std::uint64_t>(2 * darts_.capacity(), MAX_DARTS);
    std::uint64_t const target = std::max(n, doubled);
    // Doubling is a convenience: where only the exact size fits in memory, take that.
    try {
      reserveTables(target);
    } catch (std::bad_alloc const&) {
      if (target == n) throw;
      reserveTables(n);
    }
  }
  void reserveTables(std::uint64_t n) {
    if constexpr (lazy) {
      requireMemory(n, bytesPerDart);
      darts_.reserve(n);
    } else {
      reserveBoth(n);
    }
  }
  void appendDarts(std::uint64_t n) {
    std::uint32_t k = static_cast<std::uint32_t>(darts_.size());
    Dart* const first = darts_.extend(n);  // room is reserved
    for (std::uint64_t i = 0; i < n; ++i) std::construct_at(first + i, k++);
  }
  // Appends n records that share one value per slot, made on first use (other values: copies of
  // one record of defaults). Room is reserved.
  void appendShared(std::uint64_t n) {
    if (n == 0) return;
    if constexpr (!lazy) {
      Record const defaults = defaultRecord();
      appendRecords(n, [&defaults] { return defaults; });
    } else {
      appendPending(n, false, sharedCells(n));
    }
  }
  // Appends n records made by makeRecord, or none if one of them fails. Room is reserved.
  template <class MakeRecord>
  void appendRecords(std::uint64_t n, MakeRecord const& makeRecord) {
    std::size_t const before = ebds_.size();
    try {
      for (std::uint64_t k = 0; k < n; ++k) ebds_.push_back(makeRecord());
    } catch (...) {
      ebds_.erase(ebds_.begin() + static_cast<std::ptrdiff_t>(before), ebds_.end());
      throw;
    }
  }
  // One shared value per slot for n darts, each counting them all.
  static Cells sharedCells(std::uint64_t n) {
    Cells cells{};
    std::array<std::unique_ptr<Shared>, Record::size> made;
    for (auto& c : made) c = std::make_unique<Shared>();
    for (std::size_t k = 0; k < Record::size; ++k) {
      made[k]->slots = n;
      cells[k] = made[k].release();
    }
    return cells;
  }

  // What a shrinking table lets go: the records moved out of it and the references of the
  // pending darts dropped with it. Released when it goes, once the tables agree again, since
  // releasing a value may run user code that reaches this G-map.
  class Dropped {
   public:
    Dropped() = default;
    Dropped(Dropped&&) = default;
    Dropped& operator=(Dropped&&) = delete;
    ~Dropped() {
      records.clear();
      if constexpr (lazy)
        for (auto const& [value, count] : values)
          for (std::size_t i = 0; i < count; ++i) Counted::dropRef(value);
    }
    std::vector<Record> records;
    std::vector<std::pair<std::uintptr_t, std::size_t>> values;  // a made value and its count of references
  };
  // Moves the records from index n on out of the table, which then ends at n.
  Dropped takeRecordsFrom(std::uint64_t n) {
    Dropped dropped;
    if constexpr (lazy) dropPendingFrom(n, dropped);
    if (n == 0) {
      dropped.records.swap(ebds_);
      return dropped;
    }
    if (n >= ebds_.size()) return dropped;
    dropped.records.reserve(ebds_.size() - n);
    auto const from = ebds_.begin() + static_cast<std::ptrdiff_t>(n);
    dropped.records.insert(dropped.records.end(), std::make_move_iterator(from), std::make_move_iterator(ebds_.end()));
    ebds_.erase(from, ebds_.end());  // moved-from records hold nothing
    return dropped;
  }
  // Ends the pending runs at dart n; the darts beyond leave their cells.
  void dropPendingFrom(std::uint64_t n, Dropped& dropped) {
    std::uint64_t start = ebds_.size();
    std::size_t kept = 0;  // runs that start before n
    for (PendingRun& run : pending_) {
      std::uint64_t const from = std::max(start, n);
      if (start < n) ++kept;
      start = run.end;
      if (from >= run.end) continue;
      if (!run.own)
        for (std::size_t k = Record::size; k-- > 0;) {
          std::uint64_t sharing = run.end - from;
          if (Column& written = run.written[k])
            for (std::uint64_t d = from; d < run.end; ++d)
              if (std::uintptr_t const v = std::exchange(written[d - run.base], 0)) {
                dropped.values.emplace_back(v, 1);
                --sharing;
              }
          if (sharing == 0) continue;
          if (std::uintptr_t const v = leaveShared(run, k, sharing)) dropped.values.emplace_back(v, sharing);
        }
      run.end = from;  // a run cut short keeps its cells: its remaining darts still count
    }
    pending_.resize(kept);
  }

  std::weak_ptr<M> modeler_;
  M* modelerAddress_;
  std::uint32_t id_;
  std::uint32_t nextId_ = 0;
  std::shared_ptr<Descriptors const> descriptors_;
  detail::PodTable<Dart> darts_;
  std::vector<Record> ebds_;
  std::deque<PendingRun> pending_;
};

// ---------------------------------------------------------------------------
// HDart: a handle (modeler, G-map id, dart id) that survives growth of the tables.
// It keeps nothing alive: resolving it through a destroyed modeler throws.
// ---------------------------------------------------------------------------
template <class M>
class HDart {
 public:
  using GMap = typename M::GMap;
  using Dart = typename GMap::Dart;

  HDart() = default;
  HDart(std::weak_ptr<M> modeler, M* address, std::uint32_t gmapid, std::uint32_t id)
      : modeler_(std::move(modeler)), address_(address), gmapid_(gmapid), id_(id) {}
  HDart(GMap const& g, std::uint32_t id)
      : HDart(g.modelerRef(), g.modelerAddress(), g.id(), id) {}

  std::uint32_t id() const { return id_; }
  std::uint32_t gmapid() const { return gmapid_; }
  M* modelerAddress() const { return address_; }
  std::weak_ptr<M> const& modelerRef() const { return modeler_; }

  // The live modeler, or TalvikUnexistentDartException when it is gone.
  std::shared_ptr<M> modeler() const {
    auto m = modeler_.lock();
    if (!m) throw TalvikUnexistentDartException{};
    return m;
  }
  // The G-map, or TalvikUnexistentDartException when the modeler or the G-map is gone.
  GMap& gmap() const {
    GMap* g = modeler()->findGMap(gmapid_);
    if (!g) throw TalvikUnexistentDartException{};
    return *g;
  }
  Dart& record() const { return gmap().dart(id_); }

  bool exists() const {
    auto m = modeler_.lock();
    if (!m || id_ == NULL_DART) return false;
    GMap* g = m->findGMap(gmapid_);
    return g && g->exists(id_);
  }
  bool isFree(std::uint32_t i) const { return record().alpha(i) == id_; }

  friend bool operator==(HDart const& a, HDart const& b) {
    return a.address_ == b.address_ && a.gmapid_ == b.gmapid_ && a.id_ == b.id_;
  }
  friend bool operator<(HDart const& a, HDart const& b) {
    if (a.address_ != b.address_) return std::less<M*>{}(a.address_, b.address_);
    if (a.gmapid_ != b.gmapid_) return a.gmapid_ < b.gmapid_;
    return a.id_ < b.id_;
  }

 private:
  std::weak_ptr<M> modeler_;
  M* address_ = nullptr;
  std::uint32_t gmapid_ = 0;
  std::uint32_t id_ = NULL_DART;
};

}  // namespace talvik

#include "detail/minmax_restore.hpp"
