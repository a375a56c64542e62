# envpatch.exe: the same core built with the mingw-w64 cross compiler for
# x86-64 Windows, freestanding: src/platform/windows is its runtime, so
# that it imports KERNEL32 alone (no msvcrt and its text mode, no
# libstdc++, no winpthread). Plain custom commands, as for ENVPATCH.COM,
# so that nothing of the host build's flags leaks into it.

find_program(ENVPATCH_MINGW_CXX x86_64-w64-mingw32-g++)
find_program(ENVPATCH_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
if(NOT ENVPATCH_MINGW_CXX)
  message(STATUS "envpatch.exe not built: no x86_64-w64-mingw32-g++ (apt-get install g++-mingw-w64-x86-64)")
  return()
endif()

set(WIN_CXX ${ENVPATCH_MINGW_CXX})
set(WIN_DIR ${CMAKE_BINARY_DIR}/windows)
set(WIN_EXE ${WIN_DIR}/envpatch.exe)
# Shared with the test-only launcher (tests/windows). The x86-64 byte
# helpers at their SSE2 and SSSE3 levels only (ENVPATCH_NARROW_ONLY): the
# AVX2 and AVX-512 code would add about 2 KB to a program this small.
set(WIN_FLAGS ${ENVPATCH_CORE_FLAGS} -O2 -std=c++17 -ffreestanding -fno-threadsafe-statics
  -fno-stack-protector -fno-ident -Werror -DENVPATCH_NARROW_ONLY)
# The entry is start(); ___chkstk_ms (the probe of large frames) comes
# from libgcc. The header names Windows Vista (6.0), the first version
# with every function the program imports (CompareStringOrdinal is the
# newest), so that an older Windows refuses it at once rather than
# failing to load it.
set(WIN_LINK_FLAGS -nostdlib -s -Wl,-e,start -Wl,--subsystem,console:6.0
  -Wl,--major-os-version,6 -Wl,--minor-os-version,0
  -Wl,--no-insert-timestamp -Wl,--gc-sections)
set(WIN_LIBS -lkernel32 -lgcc)
file(MAKE_DIRECTORY ${WIN_DIR})

# The core with the x86-64 byte helpers and the one-step path for tags,
# as in the Linux build on the same CPU.
set(WIN_SOURCES ${ENVPATCH_CORE_SOURCES} ${ENVPATCH_QUICK_SOURCES} ${ENVPATCH_BYTES_X86_64}
  ${ENVPATCH_WINDOWS_SOURCES})
set(WIN_INCLUDES)
foreach(dir ${ENVPATCH_CORE_INCLUDES} src/platform/windows)
  list(APPEND WIN_INCLUDES -I${PROJECT_SOURCE_DIR}/${dir})
endforeach()
set(WIN_OBJECTS)
foreach(src ${WIN_SOURCES})
  get_filename_component(stem ${src} NAME_WE)
  set(obj ${WIN_DIR}/${stem}.o)
  # Link-time optimisation: the hot loop crosses from the core into the
  # byte helpers, as in the Linux build.
  # What runs once a run (the command line, the opening of the files, the
  # messages) is made for size: the pass and the byte helpers keep -O2.
  # (1,136 bytes less; with LTO each function keeps its own file's level.)
  set(size_flags)
  if(NOT src MATCHES "^src/(expand|bytes)/")
    set(size_flags -Os)
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${WIN_CXX} ${WIN_FLAGS} ${size_flags} ${WIN_INCLUDES} -flto -DENVPATCH_VERSION="${PROJECT_VERSION}"
            -MD -MF ${obj}.d -c ${PROJECT_SOURCE_DIR}/${src} -o ${obj}
    DEPENDS ${PROJECT_SOURCE_DIR}/${src}
    DEPFILE ${obj}.d
    WORKING_DIRECTORY ${WIN_DIR}
    VERBATIM)
  list(APPEND WIN_OBJECTS ${obj})
endforeach()

add_custom_command(OUTPUT ${WIN_EXE}
  COMMAND ${WIN_CXX} -O2 -flto ${WIN_LINK_FLAGS} -o ${WIN_EXE} ${WIN_OBJECTS} ${WIN_LIBS}
  COMMAND ${CMAKE_COMMAND} -DEXE=${WIN_EXE} -P ${PROJECT_SOURCE_DIR}/cmake/windows-size.cmake
  DEPENDS ${WIN_OBJECTS} ${PROJECT_SOURCE_DIR}/cmake/windows-size.cmake
  VERBATIM)
add_custom_target(envpatch_exe ALL DEPENDS ${WIN_EXE})

# The distribution: the program, its manual for CMD and the licence, CR LF,
# 80 columns.
add_custom_command(OUTPUT ${WIN_DIR}/ENVPATCH-WIN64.ZIP
  COMMAND ${CMAKE_COMMAND} -E copy ${ENVPATCH_DOCS_DIR}/README-WIN.TXT ${WIN_DIR}/README.TXT
  COMMAND ${CMAKE_COMMAND} -DFILE=${WIN_DIR}/README.TXT -P ${PROJECT_SOURCE_DIR}/cmake/dos-text.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${WIN_DIR}/LICENSE.TXT
  COMMAND ${CMAKE_COMMAND} -DFILE=${WIN_DIR}/LICENSE.TXT -P ${PROJECT_SOURCE_DIR}/cmake/dos-text.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -f ${WIN_DIR}/ENVPATCH-WIN64.ZIP
  COMMAND ${CMAKE_COMMAND} -E tar cf ${WIN_DIR}/ENVPATCH-WIN64.ZIP --format=zip envpatch.exe README.TXT LICENSE.TXT
  WORKING_DIRECTORY ${WIN_DIR}
  DEPENDS ${WIN_EXE} ${ENVPATCH_DOCS_DIR}/README-WIN.TXT
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/dos-text.cmake
  VERBATIM)
add_custom_target(win-dist DEPENDS ${WIN_DIR}/ENVPATCH-WIN64.ZIP)
