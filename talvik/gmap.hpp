#pragma once

#include "detail/minmax_off.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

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
template <class G>
class IDart {
 public:
  IDart(std::uint32_t id, G* owner) : id_(id), alphas_{id, id, id, id}, owner_(owner) {}

  std::uint32_t id() const { return id_; }
  // The alpha read rule: the link in dimension i for i in 0..3, the record's own id for any other i.
  std::uint32_t alpha(std::uint32_t i) const { return i < NB_ALPHAS ? alphas_[i] : id_; }
  // The same rule for an orbit item, which may be negative: items outside 0..3 read the own id.
  std::uint32_t alphaItem(int k) const {
    return k >= 0 && k < static_cast<int>(NB_ALPHAS) ? alphas_[static_cast<std::size_t>(k)] : id_;
  }
  bool exists() const { return id_ != NULL_DART; }
  bool isFree(std::uint32_t i) const { return alpha(i) == id_; }
  G& gmap() const { return *owner_; }

  // One-sided write of a link; dimensions above 3 have no storage and are ignored.
  void setAlpha(std::uint32_t i, std::uint32_t v) {
    if (i < NB_ALPHAS) alphas_[i] = v;
  }
  void markDeleted() { id_ = alphas_[0] = alphas_[1] = alphas_[2] = alphas_[3] = NULL_DART; }

 private:
  std::uint32_t id_;
  std::uint32_t alphas_[NB_ALPHAS];
  G* owner_;
};

// ---------------------------------------------------------------------------
// IGMap: the dart table and the parallel table of embedding records.
// ---------------------------------------------------------------------------
template <class M>
class IGMap {
 public:
  using Modeler = M;
  using Dart = IDart<IGMap>;
  using Record = typename M::EbdRecord;

  IGMap(std::weak_ptr<M> modeler, M* address, std::uint32_t id)
      : modeler_(std::move(modeler)), modelerAddress_(address), id_(id) {}
  IGMap(IGMap const&) = delete;
  IGMap& operator=(IGMap const&) = delete;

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
  Record& ebds(std::uint32_t id) {
    if (id >= ebds_.size()) throw TalvikUnexistentDartException{};
    return ebds_[id];
  }
  Record const& ebds(std::uint32_t id) const {
    if (id >= ebds_.size()) throw TalvikUnexistentDartException{};
    return ebds_[id];
  }
  // Unchecked views for traversals that validate ids themselves.
  std::vector<Dart> const& darts() const { return darts_; }
  std::vector<Dart>& darts() { return darts_; }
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
    for (std::uint32_t k = 0; k < NB_ALPHAS; ++k)
      if ((dims >> k & 1u) && darts_[id].alpha(k) >= darts_.size()) return false;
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

  // Creates n darts sharing one embedding record of defaults, writing the engine's lines.
  std::vector<std::uint32_t> make_darts(std::uint64_t n) {
    debugLine("make_darts: ", n);
    std::uint32_t const first = nextId_;
    debugLine("first index: ", first);
    checkGrowth(n);
    Record defaults = defaultRecord();
    growBoth(darts_.size() + n);
    appendDarts(n);
    debugLine("resize darts : ", darts_.size());
    ebds_.resize(ebds_.size() + n, defaults);
    debugLine("resize ebds : ", ebds_.size());
    std::vector<std::uint32_t> created(n);
    debugLine("size of created darts: ", created.size());
    for (std::uint64_t k = 0; k < n; ++k) created[k] = first + static_cast<std::uint32_t>(k);
    nextId_ = first + static_cast<std::uint32_t>(n);
    debugLine("last index: ", nextId_);
    debugLine("end fill new darts. ");
    return created;
  }

  // Creates n darts, each with an embedding record of its own; prints nothing.
  // Returns the id of the first new dart.
  std::uint32_t make_pdarts(std::uint64_t n) {
    checkGrowth(n);
    auto const m = liveModeler();
    growBoth(darts_.size() + n);
    std::size_t const before = ebds_.size();
    try {
      for (std::uint64_t k = 0; k < n; ++k) ebds_.push_back(m->ebddefvalue());
    } catch (...) {
      // A descriptor failed: take back the records made so far, so nothing changes.
      ebds_.erase(ebds_.begin() + static_cast<std::ptrdiff_t>(before), ebds_.end());
      throw;
    }
    std::uint32_t const first = static_cast<std::uint32_t>(darts_.size());
    appendDarts(n);
    nextId_ = static_cast<std::uint32_t>(darts_.size());
    return first;
  }

  void resize(std::uint64_t n) {
    if (n > MAX_DARTS) throw std::length_error("too many darts for a G-map");
    Record defaults = defaultRecord();
    if (n > darts_.size()) {
      growBoth(n);
      appendDarts(n - darts_.size());
    } else {
      darts_.resize(n, Dart(NULL_DART, this));
    }
    ebds_.resize(n, defaults);
    nextId_ = static_cast<std::uint32_t>(n);
  }

  void clear() {
    darts_.clear();
    ebds_.clear();
    nextId_ = 0;
  }

  void reserve(std::uint64_t n) {
    if (n > MAX_DARTS) throw std::length_error("too many darts for a G-map");
    reserveBoth(n);
  }

 private:
  void checkGrowth(std::uint64_t n) const {
    if (n > MAX_DARTS - darts_.size()) throw std::length_error("too many darts for a G-map");
  }
  void reserveBoth(std::uint64_t n) {
    requireMemory(n, sizeof(Dart) + sizeof(Record));
    darts_.reserve(n);
    ebds_.reserve(n);
  }
  // Room for n records before appending: at least doubling, so that a G-map grown by many
  // small additions copies its tables a logarithmic number of times, not once per addition.
  void growBoth(std::uint64_t n) {
    if (n <= darts_.capacity() && n <= ebds_.capacity()) return;
    std::uint64_t const doubled = std::min<std::uint64_t>(2 * darts_.capacity(), MAX_DARTS);
    std::uint64_t const target = std::max(n, doubled);
    // Doubling is a convenience: where only the exact size fits in memory, take that.
    try {
      reserveBoth(target);
    } catch (std::bad_alloc const&) {
      if (target == n) throw;
      reserveBoth(n);
    }
  }
  void appendDarts(std::uint64_t n) {
    std::uint32_t k = static_cast<std::uint32_t>(darts_.size());
    for (std::uint64_t i = 0; i < n; ++i) darts_.emplace_back(k++, this);
  }
  std::shared_ptr<M> liveModeler() const {
    auto m = modeler_.lock();
    if (!m) throw TalvikUnexistentDartException{};
    return m;
  }
  Record defaultRecord() const { return liveModeler()->ebddefvalue(); }

  std::weak_ptr<M> modeler_;
  M* modelerAddress_;
  std::uint32_t id_;
  std::uint32_t nextId_ = 0;
  std::vector<Dart> darts_;
  std::vector<Record> ebds_;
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
