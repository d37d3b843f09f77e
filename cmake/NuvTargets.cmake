# A library per folder: every source, header and form of the folder belongs to it.
function(nuv_library name alias)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  add_library(${name} STATIC ${sources})
  add_library(${alias} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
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
