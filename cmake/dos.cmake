# ENVPATCH.COM: the same core built with the host's g++ in 16-bit mode and
# laid out by our own linker script. Plain custom commands rather than a
# CMake target, so that nothing of the host build's flags (sanitizers,
# optimisation level) leaks into the real-mode image.

set(DOS_CXX ${CMAKE_CXX_COMPILER})
# The core's flags, and what real mode in one segment adds to them. Each
# function in a section of its own, so that the link keeps only what runs.
# The code is made at the link, for the whole program (-flto): functions
# called once go inline and the rest is laid out together, 348 bytes
# less; without the loop optimisations (-fno-tree-loop-optimize) 64 less
# again. bench/dos_count shows neither costing instructions. A DOS call's
# result (struct dos_result) comes back in a register, not through memory
# (-freg-struct-return, the same for every object): 32 bytes less.
set(DOS_FLAGS ${ENVPATCH_CORE_FLAGS} -m16 -march=i386 -Oz -flto -fno-tree-loop-optimize -std=c++17 -ffreestanding
  -fno-pic -fno-pie -fno-stack-protector -fomit-frame-pointer -mno-mmx -mno-sse
  -mpreferred-stack-boundary=2 -mregparm=3 -freg-struct-return -fno-threadsafe-statics -fno-use-cxa-atexit
  -ffunction-sections -fdata-sections -fstack-usage -Werror
  -DENVPATCH_VERSION="${PROJECT_VERSION}")
foreach(dir ${ENVPATCH_CORE_INCLUDES} src/platform/dos)
  list(APPEND DOS_FLAGS -I${PROJECT_SOURCE_DIR}/${dir})
endforeach()
# The DOS build takes the 386's own byte helpers (string instructions) and
# its own short one-step path for tags, which fit the image's budget.
set(DOS_CORE_SOURCES ${ENVPATCH_CORE_SOURCES} ${ENVPATCH_QUICK_DOS_SOURCES} ${ENVPATCH_BYTES_I386_DOS})
set(DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/src/platform/dos/envpatch.ld)
file(MAKE_DIRECTORY ${DOS_DIR})

set(DOS_OBJECTS ${DOS_DIR}/start.o)
add_custom_command(OUTPUT ${DOS_DIR}/start.o
  COMMAND ${DOS_CXX} -m16 -c ${PROJECT_SOURCE_DIR}/src/platform/dos/start.S -o ${DOS_DIR}/start.o
  DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/dos/start.S
  VERBATIM)
foreach(src ${DOS_CORE_SOURCES} ${ENVPATCH_DOS_SOURCES})
  get_filename_component(stem ${src} NAME_WE)
  set(obj ${DOS_DIR}/${stem}.o)
  # The output block's functions run once a block, or for the first of a
  # tag, here (the one-step path copies the rest itself): without inlining
  # they take 64 bytes less, at no cost that bench/dos shows.
  set(extra_flags)
  if(stem STREQUAL "output")
    set(extra_flags -fno-inline)
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${DOS_CXX} ${DOS_FLAGS} ${extra_flags} -MD -MF ${obj}.d -c ${PROJECT_SOURCE_DIR}/${src} -o ${obj}
    DEPENDS ${PROJECT_SOURCE_DIR}/${src}
    DEPFILE ${obj}.d
    WORKING_DIRECTORY ${DOS_DIR}
    VERBATIM)
  list(APPEND DOS_OBJECTS ${obj})
endforeach()

add_custom_command(OUTPUT ${DOS_DIR}/ENVPATCH.COM
  # (The same flags at the link, where the code is made; its stack use goes
  # to ${DOS_DIR}/ltrans0.ltrans.su.)
  COMMAND ${DOS_CXX} ${DOS_FLAGS} -dumpdir ${DOS_DIR}/ -nostdlib -static -no-pie -Wl,--nmagic -Wl,--gc-sections
          -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,-T,${DOS_LINKER_SCRIPT}
          -Wl,-Map,${DOS_DIR}/ENVPATCH.MAP -o ${DOS_DIR}/ENVPATCH.ELF ${DOS_OBJECTS}
  COMMAND ${CMAKE_OBJCOPY} -O binary -j .text -j .rodata -j .data
          ${DOS_DIR}/ENVPATCH.ELF ${DOS_DIR}/ENVPATCH.COM
  DEPENDS ${DOS_OBJECTS} ${DOS_LINKER_SCRIPT}
  VERBATIM)
add_custom_target(envpatch_com ALL DEPENDS ${DOS_DIR}/ENVPATCH.COM)

# The budget, checked on every build: image size (also ASSERTed by the
# linker) and the worst stack use against the 3584 bytes kept for it.
add_custom_command(TARGET envpatch_com POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DDOS_DIR=${DOS_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/dos-budget.cmake
  VERBATIM)

# DOSCOPY.COM, for bench/dos: a bare read/write loop of the same block
# size, the floor that ENVPATCH.COM is measured against (with the tests).
if(BUILD_TESTING)
  set(DOS_BENCH_DIR ${CMAKE_BINARY_DIR}/bench)
  file(MAKE_DIRECTORY ${DOS_BENCH_DIR})
  add_custom_command(OUTPUT ${DOS_BENCH_DIR}/DOSCOPY.COM
    COMMAND ${DOS_CXX} ${DOS_FLAGS} -MD -MF ${DOS_BENCH_DIR}/dos_copy.o.d
            -c ${PROJECT_SOURCE_DIR}/bench/dos_copy.cpp -o ${DOS_BENCH_DIR}/dos_copy.o
    COMMAND ${DOS_CXX} ${DOS_FLAGS} -dumpdir ${DOS_BENCH_DIR}/ -nostdlib -static -no-pie
            -Wl,--nmagic -Wl,--gc-sections
            -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,-T,${DOS_LINKER_SCRIPT}
            -o ${DOS_BENCH_DIR}/DOSCOPY.ELF ${DOS_BENCH_DIR}/dos_copy.o
    COMMAND ${CMAKE_OBJCOPY} -O binary -j .text -j .rodata -j .data
            ${DOS_BENCH_DIR}/DOSCOPY.ELF ${DOS_BENCH_DIR}/DOSCOPY.COM
    DEPENDS ${PROJECT_SOURCE_DIR}/bench/dos_copy.cpp ${DOS_LINKER_SCRIPT}
    DEPFILE ${DOS_BENCH_DIR}/dos_copy.o.d
    WORKING_DIRECTORY ${DOS_BENCH_DIR}
    VERBATIM)
  add_custom_target(doscopy_com ALL DEPENDS ${DOS_BENCH_DIR}/DOSCOPY.COM)
endif()

# The distribution: the program, its DOS manual and the licence, CR LF and
# 80 columns.
add_custom_command(OUTPUT ${DOS_DIR}/ENVPATCH.ZIP
  COMMAND ${CMAKE_COMMAND} -E copy ${ENVPATCH_DOCS_DIR}/README.TXT ${DOS_DIR}/README.TXT
  COMMAND ${CMAKE_COMMAND} -DFILE=${DOS_DIR}/README.TXT -P ${PROJECT_SOURCE_DIR}/cmake/dos-text.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${DOS_DIR}/LICENSE.TXT
  COMMAND ${CMAKE_COMMAND} -DFILE=${DOS_DIR}/LICENSE.TXT -P ${PROJECT_SOURCE_DIR}/cmake/dos-text.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -f ${DOS_DIR}/ENVPATCH.ZIP
  COMMAND ${CMAKE_COMMAND} -E tar cf ${DOS_DIR}/ENVPATCH.ZIP --format=zip ENVPATCH.COM README.TXT LICENSE.TXT
  WORKING_DIRECTORY ${DOS_DIR}
  DEPENDS ${DOS_DIR}/ENVPATCH.COM ${ENVPATCH_DOCS_DIR}/README.TXT
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/dos-text.cmake
  VERBATIM)
add_custom_target(dos-dist DEPENDS ${DOS_DIR}/ENVPATCH.ZIP)
