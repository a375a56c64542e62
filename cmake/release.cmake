# `cmake --build build --target release` puts every artefact of a release in
# build/release/: the Debian package, ENVPATCH.ZIP for MS-DOS, the Windows
# zip where that build exists, an archive of the committed source tree, and
# their SHA256SUMS. All are named after the one version, PROJECT_VERSION.
# (Needs git, dpkg-shlibdeps and file: scripts/setup --release.)

find_program(GIT git)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(FILE_PROGRAM file)
if(NOT GIT OR NOT DPKG_SHLIBDEPS OR NOT FILE_PROGRAM OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
  message(STATUS "git, dpkg-shlibdeps, file or the git work tree missing: the release target is left out")
  return()
endif()

set(ENVPATCH_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(release_zips)
if(TARGET dos-dist)
  list(APPEND release_zips ${CMAKE_BINARY_DIR}/dos/ENVPATCH.ZIP)
endif()
add_custom_target(release
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
          -B ${CMAKE_BINARY_DIR}/release-deb
  COMMAND ${CMAKE_COMMAND} -DRELEASE_DIR=${ENVPATCH_RELEASE_DIR} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION} -DGIT=${GIT}
          "-DZIPS=${release_zips}" -DWIN_DIST=$<TARGET_EXISTS:win-dist>
          -P ${PROJECT_SOURCE_DIR}/cmake/release-files.cmake
  VERBATIM)
add_dependencies(release envpatch docs)
foreach(dist dos-dist win-dist)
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
            ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} $<BOOL:${ENVPATCH_DOS}>)
  set_tests_properties(release_versions PROPERTIES RUN_SERIAL ON TIMEOUT 300)
endif()
