# `cmake --build build --target release` puts every artefact of a release in
# build/release/: the Debian package, the static Linux binary
# envpatch-VERSION-linux-CPU, the same two for aarch64 where its cross
# compiler is there (the arm64 package), ENVPATCH.ZIP for MS-DOS, the
# Windows zip where that build exists, an archive of the committed source
# tree, and their SHA256SUMS. All are named after the one version,
# PROJECT_VERSION. (Needs git, dpkg-shlibdeps and file: scripts/setup
# --release; the aarch64 ones scripts/setup --cross.)

find_program(GIT git)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(FILE_PROGRAM file)
if(NOT GIT OR NOT DPKG_SHLIBDEPS OR NOT FILE_PROGRAM OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
  message(STATUS "git, dpkg-shlibdeps, file or the git work tree missing: the release target is left out "
                 "(scripts/setup --release, then cmake -S . -B build again)")
  return()
endif()
# A release never ships the 700 KB glibc binary as its static one.
if(ENVPATCH_STATIC_LIBC STREQUAL "glibc")
  set(no_musl "the release's static binary needs musl: scripts/setup --release, then cmake -S . -B build again")
  message(STATUS "${no_musl}")
  add_custom_target(release COMMAND ${CMAKE_COMMAND} -E echo "${no_musl}" COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
  return()
endif()

set(ENVPATCH_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(release_zips)
if(TARGET dos-dist)
  list(APPEND release_zips ${CMAKE_BINARY_DIR}/dos/ENVPATCH.ZIP)
endif()
# The static binaries, as FILE=NAME pairs separated by commas.
set(release_static "$<TARGET_FILE:envpatch_static>=envpatch-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(release_cross_deb)
if(TARGET aarch64)
  string(APPEND release_static ",${ENVPATCH_AARCH64_STATIC}=envpatch-${PROJECT_VERSION}-linux-aarch64")
  set(release_cross_deb COMMAND ${CMAKE_CPACK_COMMAND} -G DEB
    --config ${ENVPATCH_AARCH64_DIR}/CPackConfig.cmake -B ${CMAKE_BINARY_DIR}/release-deb)
endif()
add_custom_target(release
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/release-deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
          -B ${CMAKE_BINARY_DIR}/release-deb
  ${release_cross_deb}
  COMMAND ${CMAKE_COMMAND} -DRELEASE_DIR=${ENVPATCH_RELEASE_DIR} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION} -DGIT=${GIT}
          "-DZIPS=${release_zips}" -DWIN_DIST=$<TARGET_EXISTS:win-dist>
          -DSTATIC=${release_static} -DDEBS=$<IF:$<TARGET_EXISTS:aarch64>,2,1>
          -P ${PROJECT_SOURCE_DIR}/cmake/release-files.cmake
  VERBATIM)
add_dependencies(release envpatch envpatch_static docs)
foreach(dist dos-dist win-dist aarch64)
  if(TARGET ${dist})
    add_dependencies(release ${dist})
  endif()
endforeach()

# The test builds the release and checks that every artefact carries the
# same version as the build, and the checksums.
find_package(Python3 QUIET COMPONENTS Interpreter)
if(BUILD_TESTING AND Python3_Interpreter_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME release_versions
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/release/test_release.py
            ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} $<BOOL:${ENVPATCH_DOS}>
            $<TARGET_EXISTS:aarch64>)
  # "native": a sanitizer build cannot link the static binaries, so the
  # sanitizer run leaves the release out.
  set_tests_properties(release_versions PROPERTIES RUN_SERIAL ON TIMEOUT 300 LABELS native)
endif()
