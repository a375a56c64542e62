# The documents that carry the version (the man page and the DOS and
# Windows manuals, configured from docs/), what `cmake --install` puts in place, and the
# Debian package made from that: `cpack -G DEB` in the build folder, or
# `cmake --build build --target package`.

# Whoever builds the package for a distribution names themselves here
# (-DENVPATCH_MAINTAINER="Name <address>"); the default names the role.
set(ENVPATCH_MAINTAINER "envpatch package maintainer <maintainer@envpatch.example.org>"
  CACHE STRING "Maintainer of the Debian package: \"Name <address>\"")
set(ENVPATCH_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
configure_file(docs/envpatch.1 ${ENVPATCH_DOCS_DIR}/envpatch.1 @ONLY)
configure_file(docs/README.TXT ${ENVPATCH_DOCS_DIR}/README.TXT @ONLY)
configure_file(docs/README-WIN.TXT ${ENVPATCH_DOCS_DIR}/README-WIN.TXT @ONLY)
configure_file(packaging/changelog.in ${ENVPATCH_DOCS_DIR}/changelog @ONLY)

# Debian keeps man pages and changelogs gzipped, without a time stamp.
find_program(GZIP gzip REQUIRED)
foreach(doc envpatch.1 changelog)
  add_custom_command(OUTPUT ${ENVPATCH_DOCS_DIR}/${doc}.gz
    COMMAND ${GZIP} -9nkf ${ENVPATCH_DOCS_DIR}/${doc}
    DEPENDS ${ENVPATCH_DOCS_DIR}/${doc}
    VERBATIM)
endforeach()
add_custom_target(docs ALL DEPENDS ${ENVPATCH_DOCS_DIR}/envpatch.1.gz ${ENVPATCH_DOCS_DIR}/changelog.gz)

install(TARGETS envpatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ENVPATCH_DOCS_DIR}/envpatch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${ENVPATCH_DOCS_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian's names for the processors the project builds for.
set(deb_arch_x86_64 amd64)
set(deb_arch_AMD64 amd64)
set(deb_arch_aarch64 arm64)
set(deb_arch_s390x s390x)
set(deb_arch ${deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
if(NOT deb_arch)
  set(deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME envpatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ENVPATCH_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fill a text template from the environment")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps would name the cross toolchain's C library here
  # (libc6:arm64 from libc6-arm64-cross): the dependency is read from the
  # binary instead when the package is made (cmake/deb-depends.cmake).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/deb-depends.cmake)
  set(CPACK_ENVPATCH_BINARY ${CMAKE_BINARY_DIR}/envpatch)
  set(CPACK_ENVPATCH_READELF ${CMAKE_READELF})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ENVPATCH_MAINTAINER}")
# The long description, under the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "envpatch copies a text file and replaces every tag {%NAME%} with the value
of the environment variable NAME, or with the visible placeholder [%NAME%]
when that variable is unset or empty. The template's bytes are copied as
they stand, its own line ends included. It reads no configuration; the
environment gives the values, and - names standard input or output.")
# Files and folders as Debian wants them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
