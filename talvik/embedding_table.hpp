#pragma once

#include "detail/minmax_off.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "embedding.hpp"
#include "exceptions.hpp"

namespace talvik {

// ---------------------------------------------------------------------------
// The embedding table: the values that a G-map's darts carry, one per embedding slot.
//
// What a record means. Record k is dart k's: one slot per orbit type, in slot order, each
// standing for one value (in the module, one reference to a Python dictionary). The table always
// covers as many darts as the G-map's dart table; records are reached by dart id only.
//
// When a value is made. A value that is a counted reference (see CountedValue) is made by its
// slot's descriptor when the slot is first asked for, and kept, so that every later access sees
// that same value. Until then a dart costs its place in the table and no more: the records of the
// darts added last are not even written out, the darts being covered by pending runs (see
// PendingRun) until one of them needs a record of its own. Any other value is plain data, made
// with the record when the dart is added.
//
// What sharing means. The darts that one resize or one rule application (make_darts) adds share
// one value per slot: their slots refer to one SharedEbd, whose value is made once, when any of
// them is first asked for it, and which holds one reference to the value for every slot that
// shares it, so reference counts read as if each dart held its own. Writing a value to one dart's
// slot makes that slot leave the shared value; the others keep it. The darts of one make_pdarts
// each get values no other dart holds.
//
// Making or releasing a value may run user code (a Python finaliser, a descriptor) that reaches
// the G-map and changes this table. So nothing here keeps a reference into the table across such
// a step, and what a shrink lets go comes back as a Dropped, released by the caller once its own
// tables agree again.
// ---------------------------------------------------------------------------

// Values that are one counted reference to a shared object (a Python object) may say so by
// specialising this trait; their slots then take one pointer. A specialisation provides
//   static constexpr bool enabled = true;
//   static std::uintptr_t release(T&& v) noexcept;   // v's reference, now owned by the caller (0: none)
//   static T borrow(std::uintptr_t p);               // a new reference
//   static void addRefs(std::uintptr_t p, std::size_t n) noexcept;
//   static void dropRef(std::uintptr_t p) noexcept;  // may run user code
template <class T>
struct CountedValue {
  static constexpr bool enabled = false;
};

// The value that several slots share; it lives as long as one of them.
template <class T>
struct SharedEbd {
  std::size_t slots = 0;
  std::uintptr_t value = 0;  // 0: not made yet
};

template <class T, bool Counted = CountedValue<T>::enabled>
class EbdSlot;

// Counted values: 0 is a value still to be made, a tagged pointer (low bit set) a SharedEbd,
// anything else the held reference.
template <class T>
class EbdSlot<T, true> {
  using Traits = CountedValue<T>;

 public:
  using value_type = T;
  using Shared = SharedEbd<T>;
  static constexpr bool lazy = true;

  EbdSlot() noexcept = default;
  explicit EbdSlot(T v) noexcept : bits_(Traits::release(std::move(v))) {}
  EbdSlot(EbdSlot&& o) noexcept : bits_(std::exchange(o.bits_, 0)) {}
  // The old value is released last, once this slot holds the new one: releasing it may run
  // user code, so no reference into a table may be used after an assignment.
  EbdSlot& operator=(EbdSlot&& o) noexcept {
    EbdSlot old(std::move(*this));
    bits_ = std::exchange(o.bits_, 0);
    return *this;
  }
  EbdSlot(EbdSlot const&) = delete;
  EbdSlot& operator=(EbdSlot const&) = delete;
  ~EbdSlot() {
    if (bits_) reset();  // moved-from and never-made slots cost a test only
  }

  // Makes this empty slot one of the slots of `s`, which already counts it.
  void join(Shared* s) noexcept { bits_ = reinterpret_cast<std::uintptr_t>(s) | 1u; }
  // A slot holding the reference `bits` (0: a value still to be made), as release() gave it.
  static EbdSlot adopting(std::uintptr_t bits) noexcept {
    EbdSlot e;
    e.bits_ = bits;
    return e;
  }
  // One more slot sharing the value of this sharing slot (a null slot when this one is not sharing).
  EbdSlot share() const noexcept { return sharing(shared()); }
  // One more slot sharing the value of s (a null slot when s is null).
  static EbdSlot sharing(Shared* s) noexcept {
    EbdSlot e;
    if (!s) return e;
    ++s->slots;
    if (s->value) Traits::addRefs(s->value, 1);
    e.join(s);
    return e;
  }
  // Lets `n` slots of s go at once, as n sharing slots being destroyed would. The value's
  // references are handed to the caller, who drops them once its tables are consistent.
  static std::uintptr_t leave(Shared* s, std::size_t n) noexcept {
    std::uintptr_t const v = s->value;
    s->slots -= n;
    if (s->slots == 0) delete s;
    return v;
  }

  Shared* shared() const noexcept {
    return (bits_ & 1u) ? reinterpret_cast<Shared*>(bits_ & ~std::uintptr_t{1}) : nullptr;
  }
  bool made() const noexcept {
    Shared* s = shared();
    return s ? s->value != 0 : bits_ != 0;
  }
  // The value (a new reference); only when made().
  T value() const {
    Shared* s = shared();
    return Traits::borrow(s ? s->value : bits_);
  }
  // A sharing slot: the shared value, which becomes v if it was not made yet.
  T fill(T v) const {
    Shared* s = shared();
    if (!s->value) {
      s->value = Traits::release(std::move(v));
      if (s->slots > 1) Traits::addRefs(s->value, s->slots - 1);
    }
    return Traits::borrow(s->value);
  }

 private:
  void reset() noexcept {
    std::uintptr_t const bits = std::exchange(bits_, 0);
    if (!(bits & 1u)) {
      if (bits) Traits::dropRef(bits);
      return;
    }
    // The shared record is settled before the value's reference goes, which may run user code.
    auto* s = reinterpret_cast<Shared*>(bits & ~std::uintptr_t{1});
    std::uintptr_t const v = s->value;
    if (--s->slots == 0) delete s;
    if (v) Traits::dropRef(v);
  }

  std::uintptr_t bits_ = 0;
};

// Any other value is plain data to the table: made with the record, and copied with it as a value.
template <class T>
class EbdSlot<T, false> {
 public:
  using value_type = T;
  static constexpr bool lazy = false;

  explicit EbdSlot(T v) : v_(std::move(v)) {}

  bool made() const noexcept { return true; }
  T value() const { return v_; }

 private:
  T v_;
};

// The slot type of slot K of a record.
template <class Record, std::size_t K>
using RecordSlot = std::remove_cvref_t<decltype(std::declval<Record&>().template get<K>())>;

// A record holding each descriptor's default value, made now: each descriptor is asked once, in
// slot order. A descriptor that fails leaves no record (the values made before are released).
template <class Record, class Descriptors>
Record makeDefaultRecord(Descriptors const& descriptors) {
  return [&]<std::size_t... K>(std::index_sequence<K...>) {
    // A braced list makes the values in slot order.
    return Record{RecordSlot<Record, K>(descriptors.template get<K>().defaultValue())...};
  }(std::make_index_sequence<Record::size>{});
}

// ---------------------------------------------------------------------------
// EmbeddingTable: the records of one G-map, by dart id, made by the G-map's descriptors. The
// G-map adds and drops darts here as it does in its dart table, so that both have one size.
// ---------------------------------------------------------------------------
template <class Record, class Descriptors>
class EmbeddingTable {
 public:
  template <std::size_t K>
  using SlotAt = RecordSlot<Record, K>;
  using Slot = SlotAt<0>;
  using value_type = typename Slot::value_type;
  // Records whose slots all hold counted values of one type: their darts may wait for their
  // records (see PendingRun). Other records are written with their darts.
  static constexpr bool lazy = [] {
    return []<std::size_t... K>(std::index_sequence<K...>) {
      return ((SlotAt<K>::lazy && std::is_same_v<SlotAt<K>, Slot>) && ...);
    }(std::make_index_sequence<Record::size>{});
  }();

  class Dropped;

  explicit EmbeddingTable(std::shared_ptr<Descriptors const> descriptors) : descriptors_(std::move(descriptors)) {}
  EmbeddingTable(EmbeddingTable const&) = delete;
  EmbeddingTable& operator=(EmbeddingTable const&) = delete;
  ~EmbeddingTable() {
    if constexpr (lazy) {
      Dropped dropped;
      dropPendingFrom(records_.size(), dropped);
    }
  }

  // The number of darts the table covers, whether their records are written out or not.
  std::uint64_t size() const { return size_; }
  // The records written out: those of the first darts. The darts from records().size() to
  // size() wait for theirs (see PendingRun).
  std::vector<Record> const& records() const { return records_; }

  // ---- Values, by dart id ----
  // Each returns a value (a new reference for counted values) and looks the record up on every
  // call, and each throws TalvikUnexistentDartException when id names no dart of the table.

  // The value of slot K of dart id, made on first use.
  template <std::size_t K>
  auto get(std::uint32_t id) {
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
  // The same for a slot chosen at run time; std::out_of_range for a slot beyond the record.
  value_type get(std::uint32_t id, std::size_t k) {
    if (k >= Record::size) throw std::out_of_range("no such embedding slot");
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
      static constexpr value_type (*readers[])(EmbeddingTable&, std::uint32_t) = {
          &EmbeddingTable::template readSlot<K>...};
      return readers[k](*this, id);
    }(std::make_index_sequence<Record::size>{});
  }
  // Stores v in slot k of dart id and hands back the old value, if one was made, for the caller
  // to release once its own tables are consistent.
  std::optional<value_type> exchange(std::uint32_t id, std::size_t k, value_type v) {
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

  // ---- Adding and dropping darts ----
  // Appending needs room reserved with reserveToAppend first; it adds all n darts or none.

  // Appends n darts that share one value per slot.
  void appendShared(std::uint64_t n) {
    if (n == 0) return;
    if constexpr (!lazy) {
      Record const defaults = defaultRecord();
      appendRecords(n, [&defaults] { return defaults; });
    } else {
      auto cells = sharedCells(n);
      appendPending(n, false, [&cells] {
        Cells out{};
        for (std::size_t k = 0; k < Record::size; ++k) out[k] = cells[k].release();
        return out;
      });
    }
    size_ += n;
  }
  // Appends n darts, each with values of its own.
  void appendOwn(std::uint64_t n) {
    if constexpr (lazy) {
      appendPending(n, true, [] { return Cells{}; });
    } else {
      appendRecords(n, [this] { return defaultRecord(); });
    }
    size_ += n;
  }
  // Lets the darts from n on go; the table then covers min(n, size()) darts. What they held goes
  // when the result does: keep it until the G-map's tables agree again.
  [[nodiscard]] Dropped dropFrom(std::uint64_t n) {
    Dropped dropped;
    if constexpr (lazy) dropPendingFrom(n, dropped);
    size_ = std::min(size_, n);
    if (n == 0) {
      dropped.records.swap(records_);
      return dropped;
    }
    if (n >= records_.size()) return dropped;
    dropped.records.reserve(records_.size() - n);
    auto const from = records_.begin() + static_cast<std::ptrdiff_t>(n);
    dropped.records.insert(dropped.records.end(), std::make_move_iterator(from),
                           std::make_move_iterator(records_.end()));
    records_.erase(from, records_.end());  // moved-from records hold nothing
    return dropped;
  }
  [[nodiscard]] Dropped clear() { return dropFrom(0); }

  // Room for n darts' records, as the G-map's reserve gives it.
  void reserve(std::uint64_t n) {
    records_.reserve(n);
    room_ = std::max(room_, n);
  }
  // Whether n darts can be appended without reserving first.
  bool hasRoomToAppend(std::uint64_t n) const { return lazy || n <= records_.capacity(); }
  // Room for appending up to n darts: records written with their darts need it now; pending ones
  // take it when they are written out.
  void reserveToAppend(std::uint64_t n) {
    if constexpr (lazy)
      room_ = std::max(room_, n);
    else
      records_.reserve(n);
  }

  // What a shrinking table lets go: the records moved out of it and the references of the
  // pending darts dropped with it. Released when it goes, last slot first within a run.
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

   private:
    friend class EmbeddingTable;
    std::vector<Record> records;
    std::vector<std::pair<std::uintptr_t, std::size_t>> values;  // a made value and its count of references
  };

 private:
  template <std::size_t K>
  static value_type readSlot(EmbeddingTable& t, std::uint32_t id) {
    return t.template get<K>(id);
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
  Record defaultRecord() const { return makeDefaultRecord<Record>(*descriptors_); }
  // The checked record of dart id, written out if it was pending; used only between two steps
  // that run no user code.
  Record& record(std::uint32_t id) {
    if (id >= size_) throw TalvikUnexistentDartException{};
    if constexpr (lazy)
      if (id >= records_.size()) storePending(id);
    return records_[id];
  }

  // ---- Pending records ----
  // Darts added in bulk (make_darts, resize, a rule's new darts) are what most of a G-map's
  // growth is, and most of them are never given values of their own. Their records are not
  // written out: the darts from records_.size() to size_ are covered, in id order, by runs that
  // say what each dart's record holds. An own run's darts have values of their own, still to be
  // made: the first access to one writes out the records up to it. A shared run has one value
  // per slot for all its darts, read without any record, and a value written to one of its darts
  // goes to the run's column for that slot.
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
    std::uint64_t end;   // the run covers the darts from the previous run's end (or records_.size()) to end
    bool own;            // values of the darts' own, still to be made: no cells
    Cells cells;         // shared runs: each counts every dart that shares it, in the table or not
    std::array<Column, Record::size> written;
  };

  // The shared run of dart id, or a null pointer when the dart is no pending dart of a shared
  // run (it has its record, is in an own run, or names no dart).
  PendingRun* sharedRunOf(std::uint64_t id)
    requires lazy
  {
    if (id < records_.size() || id >= size_) return nullptr;
    auto const run = std::upper_bound(pending_.begin(), pending_.end(), id,
                                      [](std::uint64_t i, PendingRun const& r) { return i < r.end; });
    return run->own ? nullptr : &*run;
  }
  // Lets n darts of a shared run leave its value of slot k; the cell goes with the last of them.
  // Returns the value (0 if never made), whose n references the caller now holds.
  static std::uintptr_t leaveShared(PendingRun& run, std::size_t k, std::uint64_t n)
    requires lazy
  {
    Shared* const cell = run.cells[k];
    if (cell->slots == n) run.cells[k] = nullptr;
    return Slot::leave(cell, n);
  }
  // Covers the next n darts by a run; takeCells gives the run's cells once it can no longer fail.
  template <class TakeCells>
  void appendPending(std::uint64_t n, bool own, TakeCells const& takeCells) {
    std::uint64_t const end = size_ + n;
    if (own && !pending_.empty() && pending_.back().own) {
      pending_.back().end = end;  // runs of own values need no boundary between them
      return;
    }
    pending_.push_back({size_, end, own, {}, {}});
    pending_.back().cells = takeCells();
  }
  // A write to slot k of a pending dart of a shared run goes to the run's column for the slot:
  // the dart leaves the shared value, whose reference it held (if the value was made) goes to
  // the caller as the old value, and no record is written out.
  std::optional<value_type> exchangeWritten(PendingRun& run, std::uint64_t id, std::size_t k, value_type v)
    requires lazy
  {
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
  void storePending(std::uint64_t id)
    requires lazy
  {
    // Room for every dart's record at once: moving records as the table grows costs far more than
    // the room, which takes memory only once written.
    if (id >= records_.capacity()) records_.reserve(std::max<std::uint64_t>(id + 1, room_));
    while (records_.size() <= id) {
      PendingRun& run = pending_.front();
      std::uint64_t const upTo = std::min<std::uint64_t>(run.end, id + 1);
      if (run.own) {
        records_.resize(upTo);
      } else {
        while (records_.size() < upTo) {
          std::uint64_t const i = records_.size() - run.base;
          Record& r = records_.emplace_back();
          for (std::size_t k = 0; k < Record::size; ++k) {
            std::uintptr_t const v = run.written[k] ? std::exchange(run.written[k][i], 0) : 0;
            if (v)
              r.at(k) = Slot::adopting(v);  // the dart's own value moves into its record
            else
              r.at(k).join(run.cells[k]);
          }
        }
      }
      if (records_.size() == run.end) pending_.pop_front();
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
  // Appends n records made by makeRecord, or none if one of them fails. Room is reserved.
  template <class MakeRecord>
  void appendRecords(std::uint64_t n, MakeRecord const& makeRecord) {
    std::size_t const before = records_.size();
    try {
      for (std::uint64_t k = 0; k < n; ++k) records_.push_back(makeRecord());
    } catch (...) {
      records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(before), records_.end());
      throw;
    }
  }
  // One shared value per slot for n darts, each counting them all.
  static std::array<std::unique_ptr<Shared>, Record::size> sharedCells(std::uint64_t n) {
    std::array<std::unique_ptr<Shared>, Record::size> cells;
    for (auto& c : cells) {
      c = std::make_unique<Shared>();
      c->slots = n;
    }
    return cells;
  }
  // Ends the pending runs at dart n; the darts beyond leave their cells.
  void dropPendingFrom(std::uint64_t n, Dropped& dropped)
    requires lazy
  {
    std::uint64_t start = records_.size();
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

  std::shared_ptr<Descriptors const> descriptors_;
  std::uint64_t size_ = 0;
  std::uint64_t room_ = 0;  // the room the G-map has made for darts: written-out records take it at once
  std::vector<Record> records_;
  std::deque<PendingRun> pending_;
};

}  // namespace talvik

#include "detail/minmax_restore.hpp"
