#pragma once

#include "detail/minmax_off.hpp"

// Error tags of the modeling library. They carry no message on purpose: callers
// tell them apart by type only, and the Python module lets them surface as the
// binding library's generic error.
namespace talvik {

struct TalvikException {};
struct TalvikDimensionException : TalvikException {};
struct TalvikRuleAlreadyCompiled : TalvikException {};
struct TalvikRefoldPatternException : TalvikException {};
struct TalvikUnexistentDartException : TalvikException {};
struct TalvikUnfoundLeftNodeExpcetion : TalvikException {};
struct TalvikUnfoundRightNodeExpcetion : TalvikException {};
struct TalvikInputHookWrongSizeException : TalvikException {};

}  // namespace talvik

#include "detail/minmax_restore.hpp"
