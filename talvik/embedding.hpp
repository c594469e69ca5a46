#pragma once

#include "detail/minmax_off.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
// EbdSlot: one slot of a dart's embedding record. Values that are counted references (the
// module's Python dictionaries) are made on first use: such a slot is still to be made (the
// dart's own value, made by the slot's descriptor when first asked for), holds its value, or
// shares, with the slots of other darts, one SharedEbd made once, when any of them is first
// asked for it (the darts that one resize or one rule application adds share their values this
// way). Any other value is made with the record, as plain data.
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

// The value that several slots share; it lives as long as one of them. Every sharing slot holds
// one reference to the value once it is made, so the object's count tells how many slots hold it,
// as if each had its own copy.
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

// Any other value is plain data to the G-map: made with the record, and copied with it as a value.
template <class T>
class EbdSlot<T, false> {
 public:
  static constexpr bool lazy = false;

  explicit EbdSlot(T v) : v_(std::move(v)) {}

  bool made() const noexcept { return true; }
  T value() const { return v_; }

 private:
  T v_;
};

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
