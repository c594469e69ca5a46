#pragma once

#include "detail/minmax_off.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "embedding.hpp"
#include "embedding_table.hpp"
#include "gmap.hpp"

namespace talvik {

namespace detail {
// Every G-map ever made, process-wide. G-maps are never released, so references
// to them can never dangle; keeping them listed here keeps them reachable too.
inline std::vector<void const*>& gmapArena() {
  static auto* arena = new std::vector<void const*>();
  return *arena;
}

// What a descriptor set's tuple of descriptor types gives the modeler.
template <class Tuple>
struct DescriptorTraits;
template <class First, class... Ebds>
struct DescriptorTraits<ttuple<First, Ebds...>> {
  using Record = ttuple<EbdSlot<typename First::value_type>, EbdSlot<typename Ebds::value_type>...>;
  using value_type = typename First::value_type;
  static constexpr std::size_t size = 1 + sizeof...(Ebds);
  // The set whose every descriptor makes its values with one generator.
  template <class Set, class Generator>
  static Set make(Generator const& generator) {
    return Set{First(generator), Ebds(generator)...};
  }
};
}  // namespace detail

// ---------------------------------------------------------------------------
// IModeler: names the model, holds the descriptors and makes the G-maps.
// Always owned by a std::shared_ptr (see create): handles and G-maps refer to
// their modeler weakly, and a copy keeps the modeler it was copied from alive,
// since the G-maps they share still name that one.
// ---------------------------------------------------------------------------
template <unsigned Dim, class DescriptorSet>
class IModeler : public std::enable_shared_from_this<IModeler<Dim, DescriptorSet>> {
  using Traits = detail::DescriptorTraits<typename DescriptorSet::Tuple>;

 public:
  using Descriptors = DescriptorSet;
  using EbdRecord = typename Traits::Record;
  using value_type = typename Traits::value_type;
  using GMap = IGMap<IModeler>;
  using Dart = typename GMap::Dart;
  using Handle = HDart<IModeler>;

  static constexpr unsigned dimension = Dim;
  static constexpr std::size_t nbEbds = Traits::size;

  static std::shared_ptr<IModeler> create(std::string name, std::string module, Descriptors ebds) {
    return std::shared_ptr<IModeler>(new IModeler(std::move(name), std::move(module), std::move(ebds)));
  }
  // The descriptor set in which every descriptor makes its values with one generator.
  static Descriptors descriptorsFrom(std::function<value_type()> const& generator) {
    return Traits::template make<Descriptors>(generator);
  }
  // Copy sharing the G-maps made so far.
  static std::shared_ptr<IModeler> copy(IModeler const& other) {
    return std::shared_ptr<IModeler>(new IModeler(other));
  }

  std::string const& name() const { return name_; }
  std::string const& module() const { return module_; }
  static constexpr std::size_t sizeEbds() { return nbEbds; }
  std::size_t sizeGMaps() const { return gmaps_.size(); }
  Descriptors const& ebds() const { return *ebds_; }

  // A new record holding each descriptor's default value, asked once each, in slot order.
  EbdRecord ebddefvalue() const { return makeDefaultRecord<EbdRecord>(*ebds_); }

  GMap& make_gmap() {
    auto* g = new GMap(this->weak_from_this(), this, static_cast<std::uint32_t>(gmaps_.size()), ebds_);
    detail::gmapArena().push_back(g);
    gmaps_.push_back(g);
    return *g;
  }

  // The G-map at index gid, or a null pointer beyond the list.
  GMap* findGMap(std::uint64_t gid) const { return gid < gmaps_.size() ? gmaps_[gid] : nullptr; }
  std::vector<GMap*> const& gmaps() const { return gmaps_; }

  friend std::ostream& operator<<(std::ostream& os, IModeler const& m) {
    return os << "Modeler<dim: " << Dim << " - sizeGMap: " << m.gmaps_.size()
              << " - sizeEbds: " << nbEbds << ">(" << m.name_ << ',' << m.module_ << ')';
  }

 private:
  IModeler(std::string name, std::string module, Descriptors ebds)
      : name_(std::move(name)), module_(std::move(module)),
        ebds_(std::make_shared<Descriptors const>(std::move(ebds))) {}
  IModeler(IModeler const& other)
      : std::enable_shared_from_this<IModeler>(), name_(other.name_), module_(other.module_),
        ebds_(std::make_shared<Descriptors const>(*other.ebds_)), gmaps_(other.gmaps_),
        source_(other.weak_from_this().lock()) {}

  std::string name_;
  std::string module_;
  // G-maps hold them too: a value is made on first use, maybe after the modeler is gone.
  std::shared_ptr<Descriptors const> ebds_;
  std::vector<GMap*> gmaps_;
  std::shared_ptr<IModeler const> source_;
};

// The descriptor set of dimension 3: one descriptor per orbit type, in slot order.
// A named type rather than a bare tuple keeps the names of every type built on
// it short, which the Python binding looks up on each call.
template <class T>
struct Descriptors3D
    : ttuple<ebd<T>, ebd<T, 0>, ebd<T, 1>, ebd<T, 0, 1>, ebd<T, 2>, ebd<T, 0, 2>, ebd<T, 1, 2>,
             ebd<T, 0, 1, 2>, ebd<T, 3>, ebd<T, 0, 3>, ebd<T, 1, 3>, ebd<T, 0, 1, 3>, ebd<T, 2, 3>,
             ebd<T, 0, 2, 3>, ebd<T, 1, 2, 3>, ebd<T, 0, 1, 2, 3>> {
  using Tuple = ttuple<ebd<T>, ebd<T, 0>, ebd<T, 1>, ebd<T, 0, 1>, ebd<T, 2>, ebd<T, 0, 2>,
                       ebd<T, 1, 2>, ebd<T, 0, 1, 2>, ebd<T, 3>, ebd<T, 0, 3>, ebd<T, 1, 3>,
                       ebd<T, 0, 1, 3>, ebd<T, 2, 3>, ebd<T, 0, 2, 3>, ebd<T, 1, 2, 3>,
                       ebd<T, 0, 1, 2, 3>>;
  using Tuple::Tuple;
};

// The modeler of dimension 3.
template <class T>
using Modeler3D = IModeler<3u, Descriptors3D<T>>;

}  // namespace talvik

#include "detail/minmax_restore.hpp"
