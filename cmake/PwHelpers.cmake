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

# Start order under ctest -j: a clean build has no measured times, so ctest starts tests by their
# COST, highest first, and keeps the listed order among equals. The long ones (labelled slow:
# whole batches through the worker; the Qt programs: whole windows, mostly waiting on timers and
# other processes) share one COST, so they start first and still interleave the busy batches
# with the waiting windows; the short unit tests fill the gaps at the end, and no long test is
# left running alone there.
set(PW_LONG_TEST_COST 50)

# pw_add_gtest(NAME name LABELS l1 [l2...] SOURCES ... LIBS ...)
# One GoogleTest binary; every test case becomes its own ctest test with the labels given.
function(pw_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  pw_order_tests_here()
  add_executable(${T_NAME} ${T_SOURCES})
  # Test bodies are mostly assertion macros: -O1 compiles them far faster than -O2 and the heavy
  # work they call stays in the -O2 libraries.
  target_compile_options(${T_NAME} PRIVATE -O1)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY PW_GTEST_TARGETS ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  list(GET T_LABELS 0 T_AREA)
  set(T_COST 0)
  if("slow" IN_LIST T_LABELS)
    set(T_COST ${PW_LONG_TEST_COST})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES LABELS "${T_AREA}" TIMEOUT ${T_TIMEOUT} COST ${T_COST}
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

# The application folder of the build: programs, the shell library and the QML import root, laid
# out as an installation would be, so the shell finds every module on its own import path.
set(PW_BIN_DIR ${CMAKE_BINARY_DIR}/bin CACHE INTERNAL "application folder")
set(PW_QML_DIR ${CMAKE_BINARY_DIR}/bin/qml CACHE INTERNAL "QML import root")

# pw_qml_module(TARGET target URI a.b.c [FILES file...])
# Puts a QML plug-in library (or, without TARGET, only files) into bin/qml/<uri as folders>/ and
# copies the listed files (qmldir, .qml, .js) beside it.
function(pw_qml_module)
  cmake_parse_arguments(M "" "TARGET;URI" "FILES" ${ARGN})
  string(REPLACE "." "/" rel "${M_URI}")
  set(dest ${PW_QML_DIR}/${rel})
  if(M_TARGET)
    set_target_properties(${M_TARGET} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dest})
  endif()
  foreach(f ${M_FILES})
    get_filename_component(name ${f} NAME)
    configure_file(${f} ${dest}/${name} COPYONLY)
  endforeach()
endfunction()

# pw_embedded_qmldir(VAR URI a.b.c)
# The folder's qmldir as a plug-in carries it among its resources (at /qml/<uri as folders>/):
# the same text without its `depends` lines, which only tools read. Sets VAR to the compiled
# resource to add to the plug-in's sources.
function(pw_embedded_qmldir var uri)
  string(REPLACE "." "/" rel "${uri}")
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/qmldir text)
  string(REGEX REPLACE "depends [^\n]*\n" "" text "${text}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  # Written only when the text changes, so that a configure with nothing changed builds nothing.
  file(CONFIGURE OUTPUT ${dir}/qmldir CONTENT "${text}")
  file(CONFIGURE OUTPUT ${dir}/qmldir.qrc CONTENT
    "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/qml/${rel}\">\n    <file>qmldir</file>\n  </qresource>\n</RCC>\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qmldir)
  set_source_files_properties(${dir}/qmldir.qrc PROPERTIES SKIP_AUTORCC ON)
  qt5_add_resources(rcc ${dir}/qmldir.qrc)
  # Every compiled resource file has the same static names: each stays out of unity sources.
  set_source_files_properties(${rcc} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set(${var} ${rcc} PARENT_SCOPE)
endfunction()

# pw_qml_plugin(TARGET Name URI a.b.c SOURCES file... [LINK lib...])
# The shape of every desktop plug-in: a MODULE library Name built from name_plugin.cpp (the
# QQmlExtensionPlugin, its moc included in place), the module's resources and, where tests use
# the plug-in's C++ types, the plug-in's own core library given in LINK; placed with the folder's
# qmldir in bin/qml/<uri as folders>/.
function(pw_qml_plugin)
  cmake_parse_arguments(P "" "TARGET;URI" "SOURCES;LINK" ${ARGN})
  add_library(${P_TARGET} MODULE ${P_SOURCES})
  target_link_libraries(${P_TARGET} PRIVATE Qt5::Core Qt5::Qml ${P_LINK})
  # GCC marks some template statics as unique symbols, and glibc never unloads a library that
  # has them; without them unloading a plug-in really drops its resources and its object.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${P_TARGET} PRIVATE -fno-gnu-unique)
  endif()
  pw_qml_module(TARGET ${P_TARGET} URI ${P_URI} FILES qmldir)
endfunction()

# Qt tests run offscreen with the software backend, in their own XDG folders and message
# namespace (made fresh per run by pw-qt-env and removed afterwards).
set(PW_QT_ENV ${CMAKE_SOURCE_DIR}/cmake/pw-qt-env)

# pw_add_qttest(NAME name LABELS l... SOURCES ... LIBS ... [TIMEOUT s])
# One Qt Test binary as one ctest test.
function(pw_add_qttest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  pw_order_tests_here()
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE -O1)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt5::Test)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${PW_QT_ENV} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "PW_MSG_NAMESPACE=ctest-${T_NAME};PW_QML_DIR=${PW_QML_DIR};PW_BIN_DIR=${PW_BIN_DIR}")
endfunction()

# pw_add_qmltest(NAME name LABELS l... DIR folder-of-tst_*.qml [TIMEOUT s])
# The QML tests of a folder run by qmltestrunner with bin/qml on the import path.
function(pw_add_qmltest)
  cmake_parse_arguments(T "" "NAME;DIR;TIMEOUT" "LABELS" ${ARGN})
  pw_order_tests_here()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME}
           COMMAND ${PW_QT_ENV} ${PW_QMLTESTRUNNER} -import ${PW_QML_DIR} -input ${T_DIR})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "PW_MSG_NAMESPACE=ctest-${T_NAME};PW_QML_DIR=${PW_QML_DIR};PW_BIN_DIR=${PW_BIN_DIR}")
endfunction()

# pw_add_quicktest(NAME name PROGRAM target DIR folder-or-file LABELS l... [IMPORT dir] [TIMEOUT s] [ENV k=v...])
# The QML test functions of one folder run by a given Qt Quick test program as one ctest test,
# with the launcher's test hooks on.
function(pw_add_quicktest)
  cmake_parse_arguments(T "" "NAME;PROGRAM;DIR;IMPORT;TIMEOUT" "LABELS;ENV" ${ARGN})
  pw_order_tests_here()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(import)
  if(T_IMPORT)
    set(import -import ${T_IMPORT})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${PW_QT_ENV} $<TARGET_FILE:${T_PROGRAM}> ${import} -input ${T_DIR})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "PW_MSG_NAMESPACE=ctest-${T_NAME};CADREL_TEST_HOOKS=1;${T_ENV}")
endfunction()

# pw_add_launcher_test(NAME name LABELS l... SOURCE file AUTOMATION file [TIMEOUT s] [DEPENDS t...])
# A Qt Test that runs the real launcher from an application folder of its own in a real X
# server, driven by the automation script AUTOMATION (relative to the calling folder). The
# test-only review module stands in for Sheetlens; screenshots go to <build>/screenshots.
function(pw_add_launcher_test)
  cmake_parse_arguments(T "" "NAME;SOURCE;AUTOMATION;TIMEOUT" "LABELS;DEPENDS" ${ARGN})
  pw_add_qttest(NAME ${T_NAME} LABELS ${T_LABELS} SOURCES ${T_SOURCE} LIBS pw_test_webservice_qt Qt5::Gui
                TIMEOUT ${T_TIMEOUT})
  target_compile_definitions(${T_NAME} PRIVATE
    SCAN_BIN_DIR="${PW_BIN_DIR}"
    SCAN_TEST_LENS="${PROJECT_SOURCE_DIR}/tests/intakedesk/scanpages/modules/qv/cadrel/Sheetlens"
    SCAN_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
    SCAN_AUTOMATION="${CMAKE_CURRENT_SOURCE_DIR}/${T_AUTOMATION}")
  add_dependencies(${T_NAME} cadrel_launcher cadrel_library Application Intakedesk qmlcomponents ${T_DEPENDS})
  set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT PW_XVFB=1)
endfunction()

# pw_export_window_layer(target)
# For a program that loads the TWAIN manager (libTWAINDSM.so): links the window layer into the
# program and exports its symbols, so the manager posts through the program's own message queues
# (one window layer per process) instead of a copy of its own.
function(pw_export_window_layer target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${target} PRIVATE pw_platform ${CMAKE_DL_LIBS})
endfunction()

# True in OUT when TARGET links a Qt library, directly or through one of our own libraries.
function(pw_target_links_qt target out)
  get_property(seen GLOBAL PROPERTY PW_QT_SEEN_${target} SET)
  if(seen)
    get_property(r GLOBAL PROPERTY PW_QT_SEEN_${target})
    set(${out} ${r} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY PW_QT_SEEN_${target} FALSE)
  set(r FALSE)
  get_target_property(type ${target} TYPE)
  set(props INTERFACE_LINK_LIBRARIES)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND props LINK_LIBRARIES)
  endif()
  foreach(prop ${props})
    get_target_property(libs ${target} ${prop})
    foreach(lib ${libs})
      if(lib MATCHES "^Qt5::")
        set(r TRUE)
      elseif(TARGET ${lib} AND NOT lib MATCHES "::")
        pw_target_links_qt(${lib} sub)
        if(sub)
          set(r TRUE)
        endif()
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL PROPERTY PW_QT_SEEN_${target} ${r})
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# Switches AUTOMOC and AUTORCC off for every target below DIR that does not link Qt.
function(pw_limit_automoc_to_qt dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      pw_target_links_qt(${t} qt)
      if(NOT qt)
        set_target_properties(${t} PROPERTIES AUTOMOC OFF AUTORCC OFF)
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    pw_limit_automoc_to_qt(${d})
  endforeach()
endfunction()

# pw_unity_build(ROOTS folder... BATCH n [EXCEPT target...] [ALONE source...])
# Compiles the sources of every target below the ROOTS folders (relative to the source root) in
# batches of BATCH files each, one unity source per batch. Most of a source's compile time goes on
# the same headers (GoogleTest, Qt, JSON, the records) and the same inline code, which a batch
# parses and emits once; the code and its flags stay as they are. EXCEPT targets keep one object
# per source; ALONE sources (a local name another source of the target also uses) are compiled
# on their own.
function(pw_unity_build)
  cmake_parse_arguments(U "" "BATCH" "ROOTS;EXCEPT;ALONE" ${ARGN})
  set(roots)
  foreach(r ${U_ROOTS})
    list(APPEND roots ${CMAKE_SOURCE_DIR}/${r})
  endforeach()
  get_property(subdirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  while(subdirs)
    list(POP_FRONT subdirs d)
    get_property(more DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND subdirs ${more})
    set(below FALSE)
    foreach(r ${roots})
      cmake_path(IS_PREFIX r "${d}" NORMALIZE in)
      if(in)
        set(below TRUE)
      endif()
    endforeach()
    if(NOT below)
      continue()
    endif()
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
         AND NOT t IN_LIST U_EXCEPT)
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                              UNITY_BUILD_BATCH_SIZE ${U_BATCH})
      endif()
    endforeach()
  endwhile()
  foreach(f ${U_ALONE})
    cmake_path(GET f PARENT_PATH dir)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${f} DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# Gives the tests added with add_test in the calling folder their start order (see
# PW_LONG_TEST_COST) once the folder is read: the slow ones and the Qt programs first, then the
# rest; a COST set by hand stays. Every pw_add_* helper asks for it; the GoogleTest cases get
# theirs in pw_add_gtest, as ctest only lists them at run time.
function(pw_order_tests_here)
  get_property(asked DIRECTORY PROPERTY PW_ORDER_TESTS_ASKED)
  if(NOT asked)
    set_property(DIRECTORY PROPERTY PW_ORDER_TESTS_ASKED ON)
    cmake_language(DEFER CALL pw_order_tests_now)
  endif()
endfunction()
function(pw_order_tests_now)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t ${tests})
    get_test_property(${t} COST cost)
    if(cost)
      continue()
    endif()
    get_test_property(${t} LABELS labels)
    get_test_property(${t} ENVIRONMENT env)
    # A Qt program loads QML modules, needs the X server or drives the shell.
    if("slow" IN_LIST labels OR env MATCHES "(^|;)(PW_QML_DIR|PW_XVFB|CADREL_[A-Z_]*)=")
      set_tests_properties(${t} PROPERTIES COST ${PW_LONG_TEST_COST})
    endif()
  endforeach()
endfunction()

# pw_share_test_headers()
# Most of a test source's compile time went on parsing the same system headers (GoogleTest, JSON,
# the standard library). They are compiled once, by a small program built with exactly the flags
# of the GoogleTest binaries, and every such binary that links no Qt reuses that precompiled
# header (Qt's own flags and macros would make GCC refuse it). Only system headers go in, so a
# change to our own headers never rebuilds it.
function(pw_share_test_headers)
  add_executable(pw_test_headers ${CMAKE_SOURCE_DIR}/cmake/test_headers.cpp)
  target_compile_options(pw_test_headers PRIVATE -O1)
  target_link_libraries(pw_test_headers PRIVATE GTest::gtest Threads::Threads nlohmann_json::nlohmann_json)
  target_precompile_headers(pw_test_headers PRIVATE
    <gtest/gtest.h> <nlohmann/json.hpp>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <random> <set>
    <sstream> <stdexcept> <string> <string_view> <thread> <vector>)
  set_target_properties(pw_test_headers PROPERTIES AUTOMOC OFF AUTORCC OFF UNITY_BUILD OFF)
  get_property(targets GLOBAL PROPERTY PW_GTEST_TARGETS)
  foreach(t ${targets})
    pw_target_links_qt(${t} qt)
    if(NOT qt)
      target_precompile_headers(${t} REUSE_FROM pw_test_headers)
    endif()
  endforeach()
endfunction()
