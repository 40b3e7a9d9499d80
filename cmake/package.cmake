# A package: one static library from every .cpp under src/, and one test binary
# per folder under tests/, its subfolders included (tests/<group>/**.cpp ->
# <name>_<group>_tests). tests/support/ and tests/fixtures/ hold shared helpers
# and data, not tests.
function(nalvo_package name)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${P_DEPS})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  else()
    target_link_libraries(${name} PUBLIC ${P_DEPS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    nalvo_use_pch(${name})
  endif()

  nalvo_package_tests(${name} TEST_DEPS ${P_TEST_DEPS})
endfunction()

# The test binaries of a package whose library is built otherwise: one per
# folder under tests/, as above.
function(nalvo_package_tests name)
  cmake_parse_arguments(P "" "" "TEST_DEPS" ${ARGN})
  file(GLOB groups LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*)
  foreach(dir ${groups})
    if(IS_DIRECTORY ${dir})
      get_filename_component(group ${dir} NAME)
      file(GLOB_RECURSE t_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
      if(t_sources AND NOT group MATCHES "^(fixtures|support)$")
        nalvo_test(${name}_${group}_tests SOURCES ${t_sources} LIBS ${name} ${P_TEST_DEPS}
                   LABELS "${name};${group}")
      endif()
    endif()
  endforeach()
endfunction()

# One folder of a package built as its own library: static when the folder has
# sources, an interface otherwise, built on the libraries of the folders below
# it that it declares (DEPS) and on LIBS.
# A folder's library builds only once the folder order holds (folder_order).
function(nalvo_folder_library name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  if(F_SOURCES)
    add_library(${name} STATIC ${F_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${F_DEPS} ${F_LIBS})
    add_dependencies(${name} folder_order)
    nalvo_use_pch(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${F_DEPS} ${F_LIBS})
  endif()
endfunction()
