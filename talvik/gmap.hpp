#pragma once

#include "detail/minmax_off.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "detail/pod_table.hpp"
#include "embedding_table.hpp"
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
// IGMap: the dart table, the links, and the embedding table beside it.
// ---------------------------------------------------------------------------
template <class M>
class IGMap {
 public:
  using Modeler = M;
  using Dart = IDart;
  using Record = typename M::EbdRecord;
  using Descriptors = typename M::Descriptors;
  using Embeddings = EmbeddingTable<Record, Descriptors>;
  using value_type = typename Embeddings::value_type;

  // What one dart costs in the tables; its values are made on first use, elsewhere.
  static constexpr std::uint64_t bytesPerDart = sizeof(Dart) + sizeof(Record);

  IGMap(std::weak_ptr<M> modeler, M* address, std::uint32_t id, std::shared_ptr<Descriptors const> descriptors)
      : modeler_(std::move(modeler)), modelerAddress_(address), id_(id), embeddings_(std::move(descriptors)) {}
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
  // Embedding values (see EmbeddingTable): made on first use, shared by the darts that one
  // make_darts or resize adds. Accessors return values (a new reference for Python objects)
  // and look the record up by id on every call: no reference into the table survives the user
  // code that making or releasing a value can run.
  //   ebd<K>(id), ebd(id, k)      the value of slot K / k of dart id, made on first use
  //   setEbd(id, k, v)            stores v; the old value is released after the write
  //   exchangeEbd(id, k, v)       stores v and hands back the old value, if one was made, for
  //                               the caller to release once its own tables are consistent
  //   ebds(id)                    a view with the same operations for one dart
  // Each throws TalvikUnexistentDartException when id names no record.
  template <std::size_t K>
  auto ebd(std::uint32_t id) {
    return embeddings_.template get<K>(id);
  }
  value_type ebd(std::uint32_t id, std::size_t k) { return embeddings_.get(id, k); }
  std::optional<value_type> exchangeEbd(std::uint32_t id, std::size_t k, value_type v) {
    return embeddings_.exchange(id, k, std::move(v));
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
  // The embedding table, and the records it has written out (those of the first darts).
  Embeddings const& embeddings() const { return embeddings_; }
  std::vector<Record> const& records() const { return embeddings_.records(); }

  // ---- Reading links: the name says what is checked; nothing here changes the map. ----

  // The link of dart id in dim as stored (it may name no record); throws when id names none.
  std::uint32_t alpha(std::uint32_t id, std::uint32_t dim) const { return dart(id).alpha(dim); }
  // The id held by the record that dart id links to in dim (NULL_DART for a deleted one);
  // throws when id or that link names no record.
  std::uint32_t neighbour(std::uint32_t id, std::uint32_t dim) const { return dart(alpha(id, dim)).id(); }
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
    // Records first: only they can fail, and the dart table must never outgrow them.
    embeddings_.appendOwn(n);
    appendDarts(n);
    nextId_ = static_cast<std::uint32_t>(darts_.size());
    return first;
  }

  void resize(std::uint64_t n) {
    if (n > MAX_DARTS) throw std::length_error("too many darts for a G-map");
    if (n > darts_.size()) {
      std::uint64_t const added = n - darts_.size();
      growBoth(n);
      embeddings_.appendShared(added);
      appendDarts(added);
      nextId_ = static_cast<std::uint32_t>(n);
      return;
    }
    // The dropped values are released when `dropped` goes, once the tables agree again:
    // their finalisers may run user code that reaches this G-map.
    auto const dropped = embeddings_.dropFrom(n);
    darts_.resize(n, Dart(NULL_DART));
    nextId_ = static_cast<std::uint32_t>(n);
  }

  void clear() {
    auto const dropped = embeddings_.clear();  // released last, as in resize
    darts_.clear();
    nextId_ = 0;
  }

  void reserve(std::uint64_t n) {
    if (n > MAX_DARTS) throw std::length_error("too many darts for a G-map");
    requireMemory(n, bytesPerDart);
    darts_.reserve(n);
    embeddings_.reserve(n);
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
    embeddings_.appendShared(n);
    appendDarts(n);
    debugLine("resize darts : ", darts_.size());
    debugLine("resize ebds : ", embeddings_.size());
    auto const listed = listIds();
    debugLine("size of created darts: ", listed);
    nextId_ = first + static_cast<std::uint32_t>(n);
    debugLine("last index: ", nextId_);
    debugLine("end fill new darts. ");
    return first;
  }

  void checkGrowth(std::uint64_t n) const {
    if (n > MAX_DARTS - darts_.size()) throw std::length_error("too many darts for a G-map");
  }
  // Room for n darts before appending: at least doubling, so that a G-map grown by many
  // small additions copies its tables a logarithmic number of times, not once per addition.
  void growBoth(std::uint64_t n) {
    if (n <= darts_.capacity() && embeddings_.hasRoomToAppend(n)) return;
    std::uint64_t const doubled = std::min<std::uint64_t>(2 * darts_.capacity(), MAX_DARTS);
    std::uint64_t const target = std::max(n, doubled);
    // Doubling is a convenience: where only the exact size fits in memory, take that.
    try {
      reserveToAppend(target);
    } catch (std::bad_alloc const&) {
      if (target == n) throw;
      reserveToAppend(n);
    }
  }
  void reserveToAppend(std::uint64_t n) {
    requireMemory(n, bytesPerDart);
    darts_.reserve(n);
    embeddings_.reserveToAppend(n);
  }
  void appendDarts(std::uint64_t n) {
    std::uint32_t k = static_cast<std::uint32_t>(darts_.size());
    Dart* const first = darts_.extend(n);  // room is reserved
    for (std::uint64_t i = 0; i < n; ++i) std::construct_at(first + i, k++);
  }

  std::weak_ptr<M> modeler_;
  M* modelerAddress_;
  std::uint32_t id_;
  std::uint32_t nextId_ = 0;
  detail::PodTable<Dart> darts_;
  Embeddings embeddings_;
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
