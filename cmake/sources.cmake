# Every source file of every build, each named once: the portable core, the
# one-step paths for tags, the byte helpers of each CPU, and each system's
# folder. The builds (CMakeLists.txt, dos.cmake, windows.cmake), the tests
# and bench/dos_count take their lists from here.

# The core: freestanding C++, reaching the operating system only through
# src/platform/platform.h.
set(ENVPATCH_EXPAND_SOURCES
  src/expand/environment_index.cpp
  src/expand/input.cpp
  src/expand/names_met.cpp
  src/expand/output.cpp
  src/expand/scanner.cpp
  src/expand/substitute.cpp)
set(ENVPATCH_CORE_SOURCES src/cli/main.cpp src/cli/messages.cpp ${ENVPATCH_EXPAND_SOURCES})
set(ENVPATCH_CORE_INCLUDES src/cli src/expand src/bytes src/platform)

# The one-step path for tags: vector marks where speed counts, a short one
# for the 386, which fits ENVPATCH.COM's budget.
set(ENVPATCH_QUICK_SOURCES src/expand/quick_tags.cpp)
set(ENVPATCH_QUICK_DOS_SOURCES src/expand/quick_tags_dos.cpp)

# The byte helpers, one set a CPU.
set(ENVPATCH_BYTES_PORTABLE src/bytes/portable.cpp)
set(ENVPATCH_BYTES_X86_64 src/bytes/x86_64.cpp)
set(ENVPATCH_BYTES_I386_DOS src/bytes/i386_dos.cpp)

# The systems (DOS's start-up, start.S, is assembled on its own).
set(ENVPATCH_POSIX_SOURCES
  src/platform/exact_names.cpp
  src/platform/posix/streams.cpp
  src/platform/posix/system.cpp)
set(ENVPATCH_DOS_SOURCES
  src/platform/command_line.cpp
  src/platform/exact_names.cpp
  src/platform/dos/crt.cpp
  src/platform/dos/streams.cpp
  src/platform/x86_libc.cpp)
set(ENVPATCH_WINDOWS_SOURCES
  src/platform/command_line.cpp
  src/platform/windows/names.cpp
  src/platform/windows/paths.cpp
  src/platform/windows/start.cpp
  src/platform/windows/streams.cpp
  src/platform/windows/text.cpp
  src/platform/x86_libc.cpp)
