#pragma once

#include <cstdint>
#include <new>

#include "detail/minmax_off.hpp"

#if defined(_WIN32)
// The one Windows call, declared as the SDK declares it, so that this public header needs no
// windows.h and hands none of its macros (min, max, DELETE, ...) to the code that includes it.
struct _MEMORYSTATUSEX;
extern "C" __declspec(dllimport) int __stdcall GlobalMemoryStatusEx(_MEMORYSTATUSEX* buffer);
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace talvik {

#if defined(_WIN32)
namespace detail {
// MEMORYSTATUSEX's layout, fixed by the Windows ABI (the header check compares it with the SDK's).
struct MemoryStatus {
  std::uint32_t length;
  std::uint32_t memoryLoad;
  std::uint64_t totalPhys;
  std::uint64_t availPhys;
  std::uint64_t totalPageFile;
  std::uint64_t availPageFile;
  std::uint64_t totalVirtual;
  std::uint64_t availVirtual;
  std::uint64_t availExtendedVirtual;
};
}  // namespace detail
#endif

// Physical memory of the machine in bytes, or 0 when it cannot be told.
inline std::uint64_t physicalMemory() {
#if defined(_WIN32)
  detail::MemoryStatus status{};
  status.length = sizeof(status);
  return GlobalMemoryStatusEx(reinterpret_cast<_MEMORYSTATUSEX*>(&status)) ? status.totalPhys : 0;
#else
  long const pages = sysconf(_SC_PHYS_PAGES);
  long const pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
#endif
}

// Memory this process may use: the physical memory, or less under an address-space limit.
inline std::uint64_t usableMemory() {
  std::uint64_t limit = physicalMemory();
#if !defined(_WIN32)
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    auto const cap = static_cast<std::uint64_t>(space.rlim_cur);
    if (limit == 0 || cap < limit) limit = cap;
  }
#endif
  return limit;
}

// Refuses a table that could never fit in the memory the process may use. Systems that
// over-commit would otherwise grant it and kill the process once it is filled.
inline void requireMemory(std::uint64_t count, std::uint64_t bytesEach) {
  std::uint64_t const limit = usableMemory();
  if (limit != 0 && bytesEach != 0 && count > limit / bytesEach) throw std::bad_alloc();
}

}  // namespace talvik

#include "detail/minmax_restore.hpp"
