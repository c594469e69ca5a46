#pragma once

// The import-time interpreter check, kept free of Python so it can be unit-tested.
#include <cstring>

namespace talvikpy {

// The running interpreter's version text (as Py_GetVersion gives it, e.g. "3.12.1 (main, ...)")
// is accepted when it starts with the build's "major.minor" and the next character is no
// digit: a build for "3.14" takes "3.14" and "3.14.0", never "3.140" or "3.12.1".
inline bool versionAccepted(const char* built, const char* running) {
  std::size_t const len = std::strlen(built);
  // strncmp stops at the end of a shorter text, so running[len] is read only when it exists.
  return std::strncmp(running, built, len) == 0 && !(running[len] >= '0' && running[len] <= '9');
}

}  // namespace talvikpy
