// The C++ tests over the module's own values run in an embedded interpreter, started once for
// all of them: Python dictionaries can only be made and counted while one runs.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The interpreter keeps objects until the process ends, which the leak checker would report.
// Exported, since the target hides its symbols and the sanitizer looks the hook up by name.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#if defined(__SANITIZE_ADDRESS__)
  // Python's own small-object allocator would hide a freed object from the sanitizer.
  setenv("PYTHONMALLOC", "malloc", 0);
#endif
  pybind11::scoped_interpreter interpreter;
  return RUN_ALL_TESTS();
}
