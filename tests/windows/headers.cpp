// Compiled, never run, by a MinGW cross compiler (see cmake/windows_headers.cmake): one library
// header as a Windows program sees it, after windows.h with the SDK's `min` and `max` macros.
// The standard headers come first, as MSVC's own are written to survive these macros.
#include <bits/stdc++.h>

#ifndef TALVIK_WINDOWS_H_LAST
#include <windows.h>
// MinGW defines these for C only; the Windows SDK defines them for C++ as well.
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#ifndef max
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#endif

#include TALVIK_HEADER

#ifdef TALVIK_WINDOWS_H_LAST
#include <windows.h>
#endif

#include "talvik/memory.hpp"

#ifndef TALVIK_WINDOWS_H_LAST
#if !defined(min) || !defined(max)
#error "a library header took the caller's min/max macros away"
#endif
#endif

// memory.hpp declares GlobalMemoryStatusEx itself; its buffer must match the SDK's.
static_assert(sizeof(talvik::detail::MemoryStatus) == sizeof(MEMORYSTATUSEX));
static_assert(offsetof(talvik::detail::MemoryStatus, totalPhys) == offsetof(MEMORYSTATUSEX, ullTotalPhys));

int main() { return talvik::physicalMemory() == 0; }
