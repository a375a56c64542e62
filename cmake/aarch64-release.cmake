# The release's aarch64 artefacts, made from the host's build: this source
# tree built again in build/aarch64 with Debian's cross compiler
# (cmake/aarch64-linux-gnu.cmake), for the static binary and the arm64
# package; built by the release target and by the tests of its static
# binary.
# Without the cross compiler (scripts/setup --cross) it is left out.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(ENVPATCH_AARCH64_CXX aarch64-linux-gnu-g++)
if(NOT ENVPATCH_AARCH64_CXX)
  message(STATUS "aarch64-linux-gnu-g++ not found: the release has no aarch64 binary or arm64 package")
  return()
endif()

set(ENVPATCH_AARCH64_DIR ${CMAKE_BINARY_DIR}/aarch64)
set(ENVPATCH_AARCH64_STATIC ${ENVPATCH_AARCH64_DIR}/envpatch-static)
add_custom_target(aarch64
  COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${ENVPATCH_AARCH64_DIR}
          -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
          -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DBUILD_TESTING=OFF
          -DENVPATCH_MAINTAINER=${ENVPATCH_MAINTAINER}
  # A build of its own, not a part of this one's make: its own jobs.
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
          ${CMAKE_COMMAND} --build ${ENVPATCH_AARCH64_DIR} --parallel 4
          --target envpatch envpatch_static docs
  BYPRODUCTS ${ENVPATCH_AARCH64_STATIC} ${ENVPATCH_AARCH64_DIR}/envpatch
  VERBATIM)
