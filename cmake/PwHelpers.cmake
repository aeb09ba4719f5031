# Adds every direct sub-folder of DIR that holds a CMakeLists.txt, in name order.
function(pw_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# pw_add_gtest(NAME name LABELS l1 [l2...] SOURCES ... LIBS ...)
# One GoogleTest binary; every test case becomes its own ctest test with the labels given.
function(pw_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  list(GET T_LABELS 0 T_AREA)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES LABELS "${T_AREA}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "PW_MSG_NAMESPACE=ctest-${T_NAME}")
  # A list of labels does not survive the discovery's property passing (it would arrive as
  # separate words); the discovered tests get the whole list once ctest knows them.
  list(LENGTH T_LABELS T_LABEL_COUNT)
  if(T_LABEL_COUNT GREATER 1)
    set(T_LABEL_FILE ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
    file(WRITE ${T_LABEL_FILE}
         "foreach(t IN LISTS ${T_NAME}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${T_LABEL_FILE})
  endif()
endfunction()
