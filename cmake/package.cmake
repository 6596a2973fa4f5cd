# Install rules and the Debian package (CPack's DEB generator): the program, its desktop entry, the
# bundle icons in the hicolor theme, AppStream metadata, a manual page, and the copyright file and
# changelog that Debian's policy asks for. Names, version and identifier are the ones the program
# itself is built with (cmake/identity.cmake, from app-config/app.json).

if(NOT TARGET lumetra-tool)
  return()
endif()

include(GNUInstallDirs)

set(LUMETRA_PACKAGING_SOURCE "${CMAKE_SOURCE_DIR}/app-config/linux")
set(LUMETRA_PACKAGING_DIR "${CMAKE_BINARY_DIR}/packaging")
set(LUMETRA_VENDOR "Perlwick")
set(LUMETRA_MAINTAINER "Perlwick <lumetra@perlwick.kr>")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${LUMETRA_PACKAGING_SOURCE}/changelog" "${LUMETRA_PACKAGING_SOURCE}/description.txt"
  "${CMAKE_SOURCE_DIR}/frontend/src/constants.ts")

# The program's file is named after the package's short name, like the name it gives itself.
set_target_properties(lumetra-tool PROPERTIES OUTPUT_NAME "${LUMETRA_SHORT_NAME}")

# The service's home page is the one the page's footer links to.
file(STRINGS "${CMAKE_SOURCE_DIR}/frontend/src/constants.ts" homepage_line
  REGEX "\"VITE_LUMETRA_HOMEPAGE_URL\", \"https://[^\"]+\"")
if(NOT homepage_line MATCHES "\"VITE_LUMETRA_HOMEPAGE_URL\", \"(https://[^\"]+)\"")
  message(FATAL_ERROR "frontend/src/constants.ts: no default for VITE_LUMETRA_HOMEPAGE_URL found")
endif()
set(LUMETRA_HOMEPAGE "${CMAKE_MATCH_1}")

# The changelog is the release history: its newest entry must be this version, and the release date
# the metadata and the manual page show is that entry's date.
set(changelog "${LUMETRA_PACKAGING_SOURCE}/changelog")
file(STRINGS "${changelog}" newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^([a-z0-9.+-]+) \\(([^)]+)\\) ")
  message(FATAL_ERROR "${changelog}: the first line is not a changelog entry's heading")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL LUMETRA_SHORT_NAME OR NOT CMAKE_MATCH_2 STREQUAL LUMETRA_APP_VERSION)
  message(FATAL_ERROR "${changelog}: the newest entry is for ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}, "
    "the application is ${LUMETRA_SHORT_NAME} ${LUMETRA_APP_VERSION}; add an entry for this version")
endif()
file(STRINGS "${changelog}" trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES "^ -- .+ <.+>  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${changelog}: the newest entry has no ' -- name <address>  date' line")
endif()
set(release_day "${CMAKE_MATCH_1}")
set(release_year "${CMAKE_MATCH_3}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_2}" release_month)
if(release_month LESS 0)
  message(FATAL_ERROR "${changelog}: `${CMAKE_MATCH_2}` in the newest entry's date is not a month")
endif()
math(EXPR release_month "${release_month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${release_month}" length)
if(length EQUAL 1)
  set(release_month "0${release_month}")
endif()
string(LENGTH "${release_day}" length)
if(length EQUAL 1)
  set(release_day "0${release_day}")
endif()
set(LUMETRA_RELEASE_DATE "${release_year}-${release_month}-${release_day}")

# The English long description is written once: the package's control file takes it as it is, the
# AppStream metadata as paragraphs.
file(READ "${LUMETRA_PACKAGING_SOURCE}/description.txt" LUMETRA_LONG_DESCRIPTION)
string(STRIP "${LUMETRA_LONG_DESCRIPTION}" LUMETRA_LONG_DESCRIPTION)
set(paragraphs "${LUMETRA_LONG_DESCRIPTION}")
string(REPLACE "&" "&amp;" paragraphs "${paragraphs}")
string(REPLACE "<" "&lt;" paragraphs "${paragraphs}")
string(REPLACE ">" "&gt;" paragraphs "${paragraphs}")
string(REGEX REPLACE "\n[ \t]*\n" "\r" paragraphs "${paragraphs}")
string(REPLACE "\n" " " paragraphs "${paragraphs}")
string(REPLACE "\r" "</p>\n    <p>" paragraphs "${paragraphs}")
set(LUMETRA_DESCRIPTION_XML "    <p>${paragraphs}</p>")

string(TOUPPER "${LUMETRA_SHORT_NAME}" LUMETRA_MAN_NAME)
set(desktop_file "${LUMETRA_PACKAGING_DIR}/${LUMETRA_IDENTIFIER}.desktop")
set(metainfo_file "${LUMETRA_PACKAGING_DIR}/${LUMETRA_IDENTIFIER}.metainfo.xml")
set(manual_page "${LUMETRA_PACKAGING_DIR}/${LUMETRA_SHORT_NAME}.1")
configure_file("${LUMETRA_PACKAGING_SOURCE}/desktop.in" "${desktop_file}" @ONLY)
configure_file("${LUMETRA_PACKAGING_SOURCE}/metainfo.xml.in" "${metainfo_file}" @ONLY)
configure_file("${LUMETRA_PACKAGING_SOURCE}/manpage.1.in" "${manual_page}" @ONLY)
configure_file("${LUMETRA_PACKAGING_SOURCE}/copyright.in" "${LUMETRA_PACKAGING_DIR}/copyright" @ONLY)
configure_file("${changelog}" "${LUMETRA_PACKAGING_DIR}/changelog" COPYONLY)

# Debian compresses both with gzip's best level and without a time stamp, so that a rebuild gives
# the same bytes.
set(compressed)
foreach(document IN ITEMS changelog "${LUMETRA_SHORT_NAME}.1")
  add_custom_command(
    OUTPUT "${LUMETRA_PACKAGING_DIR}/${document}.gz"
    COMMAND gzip -9 -n -k -f "${LUMETRA_PACKAGING_DIR}/${document}"
    DEPENDS "${LUMETRA_PACKAGING_DIR}/${document}"
    VERBATIM)
  list(APPEND compressed "${LUMETRA_PACKAGING_DIR}/${document}.gz")
endforeach()
add_custom_target(lumetra_package_documents ALL DEPENDS ${compressed})

# Directories the install makes get the usual modes whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS lumetra-tool RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# A stripping install (the package's) also drops the compiler's notes, which nothing at run time reads.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:lumetra-tool>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES "${desktop_file}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${metainfo_file}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# The bundle icons; the 256 x 256 one is the 128 x 128 icon drawn for double density.
foreach(icon IN ITEMS "32x32:32x32" "128x128:128x128" "256x256:128x128@2x")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 size)
  list(GET icon 1 image)
  install(FILES "${CMAKE_SOURCE_DIR}/app-config/icons/${image}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps" RENAME "${LUMETRA_IDENTIFIER}.png")
endforeach()
install(FILES "${LUMETRA_PACKAGING_DIR}/${LUMETRA_SHORT_NAME}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${LUMETRA_PACKAGING_DIR}/copyright" "${LUMETRA_PACKAGING_DIR}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${LUMETRA_SHORT_NAME}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${LUMETRA_SHORT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${LUMETRA_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${LUMETRA_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${LUMETRA_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${LUMETRA_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "${LUMETRA_LONG_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The HTTP client opens libcurl at run time, where dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
include(CPack)
