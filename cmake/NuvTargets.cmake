# A library per folder: every source, header and form of the folder belongs to it. The library
# is shared, with the project's version and SONAME; PUBLIC_HEADERS are the headers a caller
# includes (installed flat under include/nuv), every other header of the folder stays private.
# EXPORT_NAME is the name under NUV:: in the installed CMake package.
function(nuv_library name alias)
  cmake_parse_arguments(ARG "" "EXPORT_NAME;OUTPUT_NAME" "LINK;PRIVATE_LINK;PUBLIC_HEADERS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  add_library(${name} SHARED ${sources})
  add_library(${alias} ALIAS ${name})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    EXPORT_NAME ${ARG_EXPORT_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  # Inside the tree the tests reach the private headers as well.
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
  target_sources(${name} PUBLIC FILE_SET HEADERS BASE_DIRS ${CMAKE_CURRENT_SOURCE_DIR}
    FILES ${ARG_PUBLIC_HEADERS})
  target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
  # A symbol missing from a library's own dependencies fails its link, not its first caller's.
  # Not in the fuzz build: clang links its sanitizer runtime into the programs only.
  if(NOT NUV_FUZZ)
    target_link_options(${name} PRIVATE LINKER:--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY NUV_LIBRARIES ${name})
endfunction()
# One test program per *_test.cpp file of a folder, registered with CTest by GoogleTest's
# discovery. LABELS and RESOURCE_LOCK apply to every test of the folder.
function(nuv_tests_in_folder)
  cmake_parse_arguments(ARG "" "LABEL" "LINK;LOCKED" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source IN LISTS test_sources)
    get_filename_component(test_name ${source} NAME_WE)
    set(target ${ARG_LABEL}_${test_name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_LINK})
    set(properties LABELS ${ARG_LABEL} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    if(NUV_SANITIZE)
      list(APPEND properties ENVIRONMENT_MODIFICATION
        "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
    endif()
    if(test_name IN_LIST ARG_LOCKED)
      list(APPEND properties RESOURCE_LOCK nuv_server_port_2200)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endforeach()
endfunction()
