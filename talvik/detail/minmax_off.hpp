// No include guard: every library header includes this first and minmax_restore.hpp last.
// windows.h defines function-like `min` and `max` macros (unless NOMINMAX), which would
// rewrite `std::min(a, b)` and members named min(); the library is read without them and
// the caller gets its own definitions back at the end of each header.
#pragma push_macro("min")
#pragma push_macro("max")
#undef min
#undef max
