// Every member of the library's class templates, compiled for the module's values and for the
// tests' plain and counted ones. A member that nothing calls is otherwise never compiled, and a
// fault in it could wait for its first caller.
#include "bindings/common.hpp"
#include "counted_ref.hpp"
#include "test_support.hpp"

// Explicitly instantiates ebd for T with each of the 16 subsets of dimensions 0 to 3, written in
// increasing order and starting from the empty one, together with the descriptor set. An explicit
// instantiation of a class template compiles all its members, including those that no test calls.
#define TALVIK_INSTANTIATE_DESCRIPTORS(T)                                                                   \
  template class talvik::ebd<T>;                                                                            \
  template class talvik::ebd<T, 0>;                                                                         \
  template class talvik::ebd<T, 1>;                                                                         \
  template class talvik::ebd<T, 0, 1>;                                                                      \
  template class talvik::ebd<T, 2>;                                                                         \
  template class talvik::ebd<T, 0, 2>;                                                                      \
  template class talvik::ebd<T, 1, 2>;                                                                      \
  template class talvik::ebd<T, 0, 1, 2>;                                                                   \
  template class talvik::ebd<T, 3>;                                                                         \
  template class talvik::ebd<T, 0, 3>;                                                                      \
  template class talvik::ebd<T, 1, 3>;                                                                      \
  template class talvik::ebd<T, 0, 1, 3>;                                                                   \
  template class talvik::ebd<T, 2, 3>;                                                                      \
  template class talvik::ebd<T, 0, 2, 3>;                                                                   \
  template class talvik::ebd<T, 1, 2, 3>;                                                                   \
  template class talvik::ebd<T, 0, 1, 2, 3>;                                                                \
  template struct talvik::Descriptors3D<T>;

// Instantiates the descriptors and then each class template of the library over Modeler3D<T>.
// applyRule is a function template, so its instantiation spells out the full parameter list that
// selects it. If a template is added to the library, it needs a line here before its members are
// compiled without a caller.
#define TALVIK_INSTANTIATE_LIBRARY(T)                                                                       \
  TALVIK_INSTANTIATE_DESCRIPTORS(T)                                                                         \
  template class talvik::EbdSlot<T>;                                                                        \
  template class talvik::EmbeddingTable<talvik::Modeler3D<T>::EbdRecord, talvik::Descriptors3D<T>>;         \
  template class talvik::IModeler<3u, talvik::Descriptors3D<T>>;                                            \
  template class talvik::IGMap<talvik::Modeler3D<T>>;                                                       \
  template class talvik::HDart<talvik::Modeler3D<T>>;                                                       \
  template class talvik::RuleNodeLeft<talvik::Modeler3D<T>>;                                                \
  template class talvik::RuleNodeRight<talvik::Modeler3D<T>>;                                               \
  template class talvik::IRule<talvik::Modeler3D<T>>;                                                       \
  template class talvik::RowPattern<talvik::Modeler3D<T>>;                                                  \
  template struct talvik::ExprContext<talvik::Modeler3D<T>>;                                                \
  template struct talvik::detail::RulePlan<talvik::Modeler3D<T>>;                                           \
  template class talvik::detail::LeftPatternSearch<talvik::Modeler3D<T>>;                                   \
  template class talvik::detail::ExprValues<talvik::Modeler3D<T>>;                                          \
  template void talvik::applyRule<talvik::Modeler3D<T>>(talvik::Modeler3D<T>&, talvik::Modeler3D<T>::GMap&, \
                                                        talvik::IRule<talvik::Modeler3D<T>> const&,         \
                                                        talvik::InputHooks const&);

// The module's instantiation first: the one that ships.
static_assert(std::is_same_v<talvikpy::Modeler, talvik::Modeler3D<py::dict>>);
// Instantiates the library for three value types: the module's dictionary, the counted reference
// and the shared map of the other tests. They must be distinct types, because instantiating the
// same specialisation twice in one translation unit does not compile.
TALVIK_INSTANTIATE_LIBRARY(py::dict)
TALVIK_INSTANTIATE_LIBRARY(talvik::test::CountedRef)
TALVIK_INSTANTIATE_LIBRARY(talvik::test::Dict)
