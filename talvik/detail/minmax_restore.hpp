// No include guard: closes the region opened by minmax_off.hpp, giving the caller back
// whatever `min` and `max` meant before the library header.
#pragma pop_macro("max")
#pragma pop_macro("min")
