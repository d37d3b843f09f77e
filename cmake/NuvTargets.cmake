# Every library exports only what a caller may use: symbols are hidden unless a class or function
# carries its library's export macro.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
include(GenerateExportHeader)

# A library per folder, from the sources it lists: SOURCES (with the forms), HEADERS the public
# headers, which are the folder's include/nuv/ and the generated export header; they are
# installed under include/nuv and included as <nuv/...> in the tree as from the install. Every
# other header of the folder stays private. The library is shared, with the SONAME
# NUV_SOVERSION, and its target is NUV::<EXPORT_NAME> in the tree as in the installed package.
# ENGINE_SOURCES (with ENGINE_LINK) become the internal static library <name>_engine: linked into
# the shared library, where its symbols stay hidden, and into the tests and fuzz targets that
# exercise those parts on their own. EXPORT_MACRO is the prefix of the export header's macros
# (<EXPORT_MACRO>_EXPORT).
function(nuv_library name)
  cmake_parse_arguments(ARG "" "EXPORT_NAME;OUTPUT_NAME;EXPORT_MACRO"
    "SOURCES;HEADERS;LINK;PRIVATE_LINK;ENGINE_SOURCES;ENGINE_LINK" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  list(TRANSFORM ARG_HEADERS PREPEND ${folder}/include/nuv/)
  if(ARG_ENGINE_SOURCES)
    add_library(${name}_engine STATIC ${ARG_ENGINE_SOURCES})
    set_target_properties(${name}_engine PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(${name}_engine PUBLIC ${folder} ${folder}/include
      ${CMAKE_CURRENT_BINARY_DIR}/include)
    target_link_libraries(${name}_engine PUBLIC ${ARG_ENGINE_LINK})
    list(APPEND ARG_PRIVATE_LINK ${name}_engine)
  endif()
  add_library(${name} SHARED ${ARG_SOURCES} ${ARG_HEADERS})
  add_library(NUV::${ARG_EXPORT_NAME} ALIAS ${name})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    EXPORT_NAME ${ARG_EXPORT_NAME}
    VERSION ${NUV_SOVERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
    SOVERSION ${NUV_SOVERSION})
  string(TOLOWER ${ARG_OUTPUT_NAME} export_file)
  set(export_header ${CMAKE_CURRENT_BINARY_DIR}/include/nuv/${export_file}_export.h)
  generate_export_header(${name} BASE_NAME ${ARG_EXPORT_MACRO} EXPORT_FILE_NAME ${export_header})
  target_include_directories(${name} PRIVATE ${folder})
  target_sources(${name} PUBLIC FILE_SET HEADERS
    BASE_DIRS ${folder}/include ${CMAKE_CURRENT_BINARY_DIR}/include
    FILES ${ARG_HEADERS} ${export_header})
  target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
  # A symbol missing from a library's own dependencies fails its link, not its first caller's.
  # Not in the fuzz build: clang links its sanitizer runtime into the programs only.
  if(NOT NUV_FUZZ)
    target_link_options(${name} PRIVATE LINKER:--no-undefined)
  endif()
  # Nothing of the engine is exported, not even what the standard library instantiates for it.
  target_link_options(${name} PRIVATE LINKER:--exclude-libs,ALL)
  set_property(GLOBAL APPEND PROPERTY NUV_LIBRARIES ${name})
endfunction()
# One test program per *_test.cpp file of a folder, registered with CTest by GoogleTest's
# discovery. LABELS apply to every test of the folder; the tests of the programs named in LOCKED
# share the close tool's server port, those of the programs named in SERIAL run alone.
function(nuv_tests_in_folder)
  cmake_parse_arguments(ARG "" "LABEL" "LINK;LOCKED;SERIAL" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source IN LISTS test_sources)
    get_filename_component(test_name ${source} NAME_WE)
    set(target ${ARG_LABEL}_${test_name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_LINK})
    # The test programs' main chooses the offscreen platform itself.
    set(properties LABELS ${ARG_LABEL} ENVIRONMENT ${NUV_TEST_SETTINGS})
    if(NUV_SANITIZE)
      list(APPEND properties ENVIRONMENT_MODIFICATION
        "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
    endif()
    if(test_name IN_LIST ARG_LOCKED)
      list(APPEND properties RESOURCE_LOCK nuv_server_port_2200)
    endif()
    if(test_name IN_LIST ARG_SERIAL)
      list(APPEND properties RUN_SERIAL TRUE)
    else()
      # Throwing attachments out beside other tests can end the Firebird server under them.
      file(STRINGS ${source} purges REGEX "(DELETE|delete) +(FROM|from) +(MON|mon)\\$(ATTACHMENTS|attachments)")
      if(purges)
        message(FATAL_ERROR "${test_name} deletes from MON$ATTACHMENTS: name it in SERIAL")
      endif()
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endforeach()
endfunction()

# No test reads the machine's installation settings (/etc/nuv/nuv.ini of an installed package):
# each runs with NUV_SETTINGS_FILE set, and a program it runs inherits that. A test that checks
# the installed settings themselves says so with NUV_SETTINGS_FILE=unset: in its
# ENVIRONMENT_MODIFICATION. The test tests_keep_to_own_settings checks every test for one or
# the other.
set(NUV_TEST_SETTINGS "NUV_SETTINGS_FILE=")
