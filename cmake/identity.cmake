# The application's identity is kept in one place, app-config/app.json. The program's context takes
# its name, version, identifier and package description from the variables set here (as compile
# definitions), and so do the install rules and the Debian package, so the two cannot disagree.
# Included before project(), which takes its version from here.

# Run as a script (cmake -DLUMETRA_APP_CONFIG=... -P), it checks another file: the tests' bad cases.
if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT DEFINED LUMETRA_APP_CONFIG)
  set(LUMETRA_APP_CONFIG "${CMAKE_CURRENT_LIST_DIR}/../app-config/app.json")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LUMETRA_APP_CONFIG}")
file(READ "${LUMETRA_APP_CONFIG}" lumetra_app_json)

function(lumetra_identity_field variable)
  string(JOIN "." where ${ARGN})
  string(JSON type ERROR_VARIABLE error TYPE "${lumetra_app_json}" ${ARGN})
  if(error)
    message(FATAL_ERROR "app-config/app.json: ${error}")
  endif()
  if(NOT type STREQUAL "STRING")
    message(FATAL_ERROR "app-config/app.json: `${where}` is not a text")
  endif()
  string(JSON value GET "${lumetra_app_json}" ${ARGN})
  # The values become C++ string literals and file contents; a quote or a backslash would change
  # what they say.
  if(value STREQUAL "" OR value MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "app-config/app.json: `${where}` is empty or holds a quote, backslash or line break")
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

lumetra_identity_field(LUMETRA_PRODUCT_NAME productName)
lumetra_identity_field(LUMETRA_APP_VERSION version)
lumetra_identity_field(LUMETRA_IDENTIFIER identifier)
lumetra_identity_field(LUMETRA_PACKAGE_NAME package name)
lumetra_identity_field(LUMETRA_SHORT_NAME package shortName)
lumetra_identity_field(LUMETRA_PACKAGE_DESCRIPTION package description)

# The package version is the same text read as a semantic version, with no pre-release or build part.
if(NOT LUMETRA_APP_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  message(FATAL_ERROR "app-config/app.json: version `${LUMETRA_APP_VERSION}` is not MAJOR.MINOR.PATCH")
endif()
set(lumetra_version_major ${CMAKE_MATCH_1})
set(lumetra_version_minor ${CMAKE_MATCH_2})
set(lumetra_version_patch ${CMAKE_MATCH_3})
# The short name is the program's file name and the Debian package's name.
if(NOT LUMETRA_SHORT_NAME MATCHES "^[a-z0-9][a-z0-9.+-]+$")
  message(FATAL_ERROR "app-config/app.json: package.shortName `${LUMETRA_SHORT_NAME}` is not a valid package name")
endif()
# The identifier names the desktop entry, the icons and the AppStream component.
if(NOT LUMETRA_IDENTIFIER MATCHES "^[A-Za-z][A-Za-z0-9-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "app-config/app.json: identifier `${LUMETRA_IDENTIFIER}` is not a reverse domain name")
endif()

# What the program's context is built from; the version arrives as LUMETRA_VERSION with its parts.
set(LUMETRA_IDENTITY_DEFINITIONS
  LUMETRA_PRODUCT_NAME="${LUMETRA_PRODUCT_NAME}"
  LUMETRA_VERSION="${LUMETRA_APP_VERSION}"
  LUMETRA_IDENTIFIER="${LUMETRA_IDENTIFIER}"
  LUMETRA_PACKAGE_NAME="${LUMETRA_PACKAGE_NAME}"
  LUMETRA_SHORT_NAME="${LUMETRA_SHORT_NAME}"
  LUMETRA_PACKAGE_DESCRIPTION="${LUMETRA_PACKAGE_DESCRIPTION}"
  LUMETRA_VERSION_MAJOR=${lumetra_version_major}
  LUMETRA_VERSION_MINOR=${lumetra_version_minor}
  LUMETRA_VERSION_PATCH=${lumetra_version_patch})
