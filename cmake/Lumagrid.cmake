# Project-wide compile settings and helpers.

option(LUMAGRID_WERROR "Treat warnings as errors" OFF)
set(LUMAGRID_SANITIZE "" CACHE STRING "Sanitizers to build with: '', 'address,undefined' or 'thread'")

set(LUMAGRID_WARNINGS -Wall -Wextra)
if(LUMAGRID_WERROR)
  list(APPEND LUMAGRID_WARNINGS -Werror)
endif()

if(LUMAGRID_SANITIZE)
  set(_san -fsanitize=${LUMAGRID_SANITIZE} -fno-omit-frame-pointer)
  if(LUMAGRID_SANITIZE MATCHES "undefined")
    list(APPEND _san -fno-sanitize-recover=all)
  endif()
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# Vulkan is declared by us, never linked: every target sees these.
add_compile_definitions(VK_NO_PROTOTYPES VK_USE_PLATFORM_ANDROID_KHR)

# All project includes are spelled from the repository root.
include_directories(${CMAKE_SOURCE_DIR})

# lumagrid_library(name [LAYER] SOURCES ... [DEPS ...]): one static library of a source folder. LAYER
# libraries are linked whole into libVkLayer_lumagrid.so.
function(lumagrid_library name)
  cmake_parse_arguments(A "LAYER" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${LUMAGRID_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  if(A_LAYER)
    set_property(GLOBAL APPEND PROPERTY LUMAGRID_LAYER_LIBRARIES ${name})
  endif()
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(lumagrid_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# lumagrid_test(name SOURCES ... [DEPS ...] [LABELS ...] [PROPERTIES ...]): a GoogleTest program whose
# cases ctest runs one process each.
function(lumagrid_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${LUMAGRID_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(A_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS PROPERTIES ${A_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  endif()
  if(A_LABELS)
    # Set after discovery: a list passed through PROPERTIES keeps only its first element and turns the
    # rest into property names, so a second label would swallow the properties that follow it.
    set(_labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${_labels_script}
         "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_script})
  endif()
endfunction()

# For folders whose programs call the real Vulkan loader directly (the sample, its test scenes, the
# call-cost benchmark): they want the prototypes that every other folder is built without.
macro(lumagrid_use_vulkan_prototypes)
  get_directory_property(_lumagrid_defs COMPILE_DEFINITIONS)
  list(REMOVE_ITEM _lumagrid_defs VK_NO_PROTOTYPES)
  set_directory_properties(PROPERTIES COMPILE_DEFINITIONS "${_lumagrid_defs}")
endmacro()

# lumagrid_spirv_headers(target SHADERS a.vert b.frag ...): compiles each shader of the folder's shaders/
# to SPIR-V at build time as "<shader>.spv.h" (array k_<shader with dots as underscores>) and gives
# the target the headers and their folder.
function(lumagrid_spirv_headers target)
  cmake_parse_arguments(A "" "" "SHADERS" ${ARGN})
  find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  set(_headers "")
  foreach(_shader IN LISTS A_SHADERS)
    string(REPLACE "." "_" _var ${_shader})
    set(_out ${_dir}/${_shader}.spv.h)
    add_custom_command(
      OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
      COMMAND ${GLSLANG_VALIDATOR} -V --quiet --vn k_${_var} -o ${_out} ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${_shader}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${_shader}
      COMMENT "SPIR-V for ${_shader}")
    list(APPEND _headers ${_out})
  endforeach()
  target_sources(${target} PRIVATE ${_headers})
  target_include_directories(${target} PRIVATE ${_dir})
endfunction()

# lumagrid_write_target_graph(file): every target of the build with its folder, sources and direct link
# items, one JSON object a line, for the stack check (tests/repo/check_stack.py). Call it last.
function(lumagrid_write_target_graph file)
  set(_dirs ${CMAKE_SOURCE_DIR})
  set(_lines "")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      get_target_property(_type ${_target} TYPE)
      get_target_property(_source_dir ${_target} SOURCE_DIR)
      get_target_property(_sources ${_target} SOURCES)
      get_target_property(_links ${_target} LINK_LIBRARIES)
      if(NOT _sources)
        set(_sources "")
      endif()
      if(NOT _links)
        set(_links "")
      endif()
      set(_json "{\"name\": \"${_target}\", \"type\": \"${_type}\", \"dir\": \"${_source_dir}\"")
      foreach(_key sources links)
        set(_items "")
        foreach(_item IN LISTS _${_key})
          string(REPLACE "\\" "\\\\" _item "${_item}")
          string(REPLACE "\"" "\\\"" _item "${_item}")
          list(APPEND _items "\"${_item}\"")
        endforeach()
        list(JOIN _items ", " _items)
        string(APPEND _json ", \"${_key}\": [${_items}]")
      endforeach()
      string(APPEND _lines "${_json}}\n")
    endforeach()
  endwhile()
  file(WRITE ${file} "${_lines}")
endfunction()
