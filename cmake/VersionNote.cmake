# tarvik_version_note(<target> [VERSION <a.b.c.d>]): gives the target an ELF
# note (owner "Tarvik", type 1) holding its four-part file version text, which
# the updater's fingerprint and the wizard's version test read back. Every
# program and library target calls it; the default is the project's version.
# On Windows the target gets a version resource ("FileVersion") instead.
set(TARVIK_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
if(PROJECT_VERSION_TWEAK STREQUAL "")
  string(APPEND TARVIK_FILE_VERSION ".0")
else()
  string(APPEND TARVIK_FILE_VERSION ".${PROJECT_VERSION_TWEAK}")
endif()

set(TARVIK_VERSION_NOTE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_note.c.in)
set(TARVIK_VERSION_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in)

# The Windows form: a VERSIONINFO resource compiled into the target, with
# the version in TARVIK_NOTE_VERSION (set by the caller).
function(tarvik_version_resource target)
  string(REPLACE "." "," TARVIK_RC_COMMAS ${TARVIK_NOTE_VERSION})
  get_target_property(kind ${target} TYPE)
  get_target_property(TARVIK_RC_NAME ${target} OUTPUT_NAME)
  if(NOT TARVIK_RC_NAME)
    set(TARVIK_RC_NAME ${target})
  endif()
  if(kind STREQUAL "SHARED_LIBRARY")
    set(TARVIK_RC_TYPE VFT_DLL)
    set(TARVIK_RC_FILE ${TARVIK_RC_NAME}.dll)
    set(TARVIK_RC_DESCRIPTION "J2534-1 v04.04 pass-thru driver library")
  else()
    set(TARVIK_RC_TYPE VFT_APP)
    set(TARVIK_RC_FILE ${TARVIK_RC_NAME}.exe)
    set(TARVIK_RC_DESCRIPTION "${TARVIK_RC_NAME}")
  endif()
  set(source ${CMAKE_BINARY_DIR}/version_resources/${target}.rc)
  configure_file(${TARVIK_VERSION_RESOURCE_TEMPLATE} ${source} @ONLY)
  target_sources(${target} PRIVATE ${source})
endfunction()

function(tarvik_version_note target)
  cmake_parse_arguments(N "" "VERSION" "" ${ARGN})
  if(NOT N_VERSION)
    set(N_VERSION ${TARVIK_FILE_VERSION})
  endif()
  if(NOT N_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "tarvik_version_note(${target}): '${N_VERSION}' is not a four-part version")
  endif()
  set(TARVIK_NOTE_VERSION ${N_VERSION})
  if(WIN32)
    tarvik_version_resource(${target})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/version_notes/${N_VERSION}.c)
  configure_file(${TARVIK_VERSION_NOTE_TEMPLATE} ${source} @ONLY)
  # The note must keep its exact layout: no sanitizer padding around it.
  set_source_files_properties(${source} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all")
  target_sources(${target} PRIVATE ${source})
endfunction()
