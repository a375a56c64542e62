# The release target's last step, in script mode: gathers the artefacts in
# RELEASE_DIR, makes the source archive and SHA256SUMS.
file(REMOVE_RECURSE ${RELEASE_DIR})
file(MAKE_DIRECTORY ${RELEASE_DIR})

# DEBS packages: the host's, and the arm64 one where it was made.
file(GLOB debs ${BUILD_DIR}/release-deb/envpatch_${VERSION}_*.deb)
list(LENGTH debs n)
if(NOT n EQUAL DEBS)
  message(FATAL_ERROR "expected ${DEBS} envpatch_${VERSION}_*.deb, found: ${debs}")
endif()
file(COPY ${debs} ${ZIPS} DESTINATION ${RELEASE_DIR})

# The static binaries under their release names (STATIC: FILE=NAME,...).
string(REPLACE "," ";" statics "${STATIC}")
foreach(pair ${statics})
  string(REGEX MATCH "^(.*)=([^=]*)$" pair "${pair}")
  file(COPY_FILE ${CMAKE_MATCH_1} ${RELEASE_DIR}/${CMAKE_MATCH_2})
endforeach()

# The Windows zip lies wherever its build puts it.
if(WIN_DIST)
  file(GLOB_RECURSE win_zips ${BUILD_DIR}/ENVPATCH-WIN64.ZIP)
  list(FILTER win_zips EXCLUDE REGEX "^${RELEASE_DIR}/")
  list(LENGTH win_zips n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one ENVPATCH-WIN64.ZIP in the build, found: ${win_zips}")
  endif()
  file(COPY ${win_zips} DESTINATION ${RELEASE_DIR})
endif()

# The committed tree, not the work tree: say so when they differ.
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changes)
if(changes)
  message(WARNING "the work tree has uncommitted changes; the source archive holds the last commit")
endif()
set(archive envpatch-${VERSION}.tar.gz)
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} archive --format=tar.gz --prefix=envpatch-${VERSION}/
          -o ${RELEASE_DIR}/${archive} HEAD
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "git archive failed")
endif()

file(GLOB artefacts RELATIVE ${RELEASE_DIR} ${RELEASE_DIR}/*)
list(SORT artefacts)
set(sums "")
foreach(f ${artefacts})
  file(SHA256 ${RELEASE_DIR}/${f} sum)
  string(APPEND sums "${sum}  ${f}\n")
endforeach()
file(WRITE ${RELEASE_DIR}/SHA256SUMS "${sums}")
message(STATUS "release ${VERSION} in ${RELEASE_DIR}: ${artefacts} SHA256SUMS")
