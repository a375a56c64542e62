# CPack's project configuration in a cross build: the package's Depends on
# libc6, read from the binary. The newest GLIBC_x.y symbol version that it
# asks for is the lowest libc6 that has every symbol it uses, as Debian's
# libc6 symbols file maps them (GLIBC_2.34 gives "libc6 (>= 2.34)", what
# dpkg-shlibdeps gives the native build).
execute_process(COMMAND ${CPACK_ENVPATCH_READELF} --version-info --wide ${CPACK_ENVPATCH_BINARY}
  OUTPUT_VARIABLE versions RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${CPACK_ENVPATCH_BINARY}")
endif()
string(REGEX MATCHALL "Name: GLIBC_[0-9]+\\.[0-9]+" needed "${versions}")
set(newest)
foreach(v ${needed})
  string(REPLACE "Name: GLIBC_" "" v "${v}")
  if(NOT newest OR v VERSION_GREATER newest)
    set(newest ${v})
  endif()
endforeach()
if(NOT newest)
  message(FATAL_ERROR "${CPACK_ENVPATCH_BINARY} asks for no GLIBC symbol version")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
