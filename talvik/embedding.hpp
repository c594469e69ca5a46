#pragma once

#include "detail/minmax_off.hpp"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace talvik {

// ---------------------------------------------------------------------------
// Embedding slots: the slot of an orbit type is the bitmask of its dimensions.
// ---------------------------------------------------------------------------

inline constexpr unsigned NB_SLOTS = 16;

// Slot selected by a list of dimensions given at run time: every value 0..3 sets
// its bit, repeats change nothing, an empty list gives slot 0, and any other value
// selects no slot (returns -1).
template <class Range>
int slotOf(Range const& dims) {
  unsigned mask = 0;
  for (auto d : dims) {
    if (d < 0 || d > 3) return -1;
    mask |= 1u << static_cast<unsigned>(d);
  }
  return static_cast<int>(mask);
}

// ---------------------------------------------------------------------------
// ttuple: a fixed tuple holding its first item followed by the tuple of the rest.
// Members are destroyed in reverse order of declaration, so the last slot goes first.
// ---------------------------------------------------------------------------

template <class... Ts>
struct ttuple {
  static constexpr std::size_t size = 0;
};

template <class T, class... Ts>
struct ttuple<T, Ts...> {
  static constexpr std::size_t size = 1 + sizeof...(Ts);

  T head;
  // The empty tuple that ends the chain takes no room in the record.
  [[no_unique_address]] ttuple<Ts...> tail;

  ttuple() = default;
  ttuple(T first, Ts... rest) : head(std::move(first)), tail(std::move(rest)...) {}

  template <std::size_t K>
  auto& get() {
    if constexpr (K == 0) return head; else return tail.template get<K - 1>();
  }
  template <std::size_t K>
  auto const& get() const {
    if constexpr (K == 0) return head; else return tail.template get<K - 1>();
  }

  // Run-time slot access, for tuples whose items all have one type.
  T& at(std::size_t k)
    requires(std::is_same_v<T, Ts> && ...)
  {
    if (k == 0) return head;
    if constexpr (sizeof...(Ts) > 0) return tail.at(k - 1); else return head;
  }
  T const& at(std::size_t k) const
    requires(std::is_same_v<T, Ts> && ...)
  {
    if (k == 0) return head;
    if constexpr (sizeof...(Ts) > 0) return tail.at(k - 1); else return head;
  }

  friend bool operator==(ttuple const&, ttuple const&) = default;
};

// Calls f(std::integral_constant<std::size_t, K>{}, item) for every slot K in order.
template <class Tuple, class F>
void forEachSlot(Tuple&& tuple, F&& f) {
  using Bare = std::remove_cvref_t<Tuple>;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (f(std::integral_constant<std::size_t, K>{}, tuple.template get<K>()), ...);
  }(std::make_index_sequence<Bare::size>{});
}

// ---------------------------------------------------------------------------
// ebd: the descriptor of one orbit type, which makes the default value of its slot.
// ---------------------------------------------------------------------------

template <class T, int... Dims>
class ebd {
 public:
  using value_type = T;
  static constexpr unsigned slot = (0u | ... | (1u << Dims));
  static constexpr int dims[sizeof...(Dims) + 1] = {Dims..., -1};
  static constexpr std::size_t nbDims = sizeof...(Dims);

  // Calls the generator once for the stored default value: an empty generator
  // throws std::bad_function_call before any descriptor exists.
  explicit ebd(std::function<T()> generator)
      : name_(typeid(T).name()), defaultValue_(generator()), generated_(true),
        generator_(std::move(generator)) {}

  std::string const& name() const { return name_; }

  T defaultValue() const { return generated_ ? generator_() : defaultValue_; }

  // Hands out the stored value from now on instead of calling the generator.
  void useStoredDefault() { generated_ = false; }
  T const& storedDefault() const { return defaultValue_; }

  friend std::ostream& operator<<(std::ostream& os, ebd const& e) {
    os << "ebd<" << e.name_ << " - <";
    const char* sep = "";
    for (std::size_t k = 0; k < nbDims; ++k) {
      os << sep << 'a' << dims[k];
      sep = ", ";
    }
    return os << "> - " << typeid(T).name() << '>';
  }

 private:
  std::string name_;
  T defaultValue_;
  bool generated_;
  std::function<T()> generator_;
};

}  // namespace talvik

#include "detail/minmax_restore.hpp"
