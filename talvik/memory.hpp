#pragma once

#include <cstdint>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace talvik {

// Physical memory of the machine in bytes, or 0 when it cannot be told.
inline std::uint64_t physicalMemory() {
#if defined(_WIN32)
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
  long const pages = sysconf(_SC_PHYS_PAGES);
  long const pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0
             ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
             : 0;
#endif
}

// Refuses a table that could never fit in the machine's memory. Systems that
// over-commit would otherwise grant it and kill the process once it is filled.
inline void requireMemory(std::uint64_t count, std::uint64_t bytesEach) {
  std::uint64_t const limit = physicalMemory();
  if (limit != 0 && bytesEach != 0 && count > limit / bytesEach) throw std::bad_alloc();
}

}  // namespace talvik
