# The embedded web interface: Vite builds portun/web into ${CMAKE_BINARY_DIR}/web-dist,
# cmake/embed_assets.cmake turns that output into an assembly file (.incbin) and
# the table's C++ source, and `portun_assets` compiles them with the lookup code.
#
# With NALVO_WEB_DIST set (the sanitizer builds), npm is not run: the table is
# made from that folder, the main build's output.
include_guard(GLOBAL)

set(portun_web_dir ${CMAKE_CURRENT_LIST_DIR}/web)
set(portun_assets_gen ${CMAKE_BINARY_DIR}/generated/portun_assets)
set(portun_assets_asm ${portun_assets_gen}/embedded_files.S)
set(portun_assets_cpp ${portun_assets_gen}/embedded_table.cpp)
set(portun_embed_script ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake)

if(NALVO_WEB_DIST)
  set(portun_web_dist ${NALVO_WEB_DIST})
  # Every web build rewrites the catalogue page, so it stands for the whole output.
  set(portun_web_output ${NALVO_WEB_DIST}/index.html)
else()
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(portun_web_dist ${CMAKE_BINARY_DIR}/web-dist)
  set(portun_web_output ${CMAKE_BINARY_DIR}/web-dist.stamp)

  # Every input of the web build: the files under portun/web except node_modules
  # (globbed per folder so the dependency scan never walks node_modules).
  file(GLOB portun_web_entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${portun_web_dir}/*)
  set(portun_web_inputs "")
  foreach(entry IN LISTS portun_web_entries)
    get_filename_component(entry_name ${entry} NAME)
    if(entry_name STREQUAL "node_modules" OR entry_name STREQUAL "dist")
      continue()
    elseif(IS_DIRECTORY ${entry})
      file(GLOB_RECURSE entry_files CONFIGURE_DEPENDS ${entry}/*)
      list(APPEND portun_web_inputs ${entry_files})
    else()
      list(APPEND portun_web_inputs ${entry})
    endif()
  endforeach()

  # A fresh `npm ci` (scripts/setup) rebuilds too.
  set(portun_web_installed "")
  if(EXISTS ${portun_web_dir}/node_modules/.package-lock.json)
    set(portun_web_installed ${portun_web_dir}/node_modules/.package-lock.json)
  endif()

  # scripts/setup installs the packages; a checkout built without it gets them
  # here, from the lock file, instead of failing on a missing vite.
  add_custom_command(
    OUTPUT ${portun_web_output}
    COMMAND sh -c "test -x node_modules/.bin/vite || \"$0\" ci --no-audit --no-fund --loglevel=error"
            ${NPM_EXECUTABLE}
    COMMAND ${NPM_EXECUTABLE} run build --silent -- --outDir ${portun_web_dist} --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${portun_web_output}
    WORKING_DIRECTORY ${portun_web_dir}
    DEPENDS ${portun_web_inputs} ${portun_web_dir}/package-lock.json ${portun_web_installed}
    COMMENT "Building the web interface into ${portun_web_dist}"
    VERBATIM)
endif()

add_custom_command(
  OUTPUT ${portun_assets_asm} ${portun_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -DDIST=${portun_web_dist} -DOUT_ASM=${portun_assets_asm}
          -DOUT_CPP=${portun_assets_cpp} -P ${portun_embed_script}
  DEPENDS ${portun_web_output} ${portun_embed_script}
  COMMENT "Embedding the web interface"
  VERBATIM)

# The file contents, assembled apart from the C++ so that no precompiled header
# (C++ only) is attached to the assembly. A compiler cache cannot see the files
# .incbin pulls in, so this object is never cached; the generated assembly is
# rewritten on every web build, so it is rebuilt even when only a file's content
# (not its name) changed.
add_library(portun_assets_files OBJECT ${portun_assets_asm})
set_target_properties(portun_assets_files PROPERTIES ASM_COMPILER_LAUNCHER "")

add_library(portun_assets STATIC
  $<TARGET_OBJECTS:portun_assets_files>
  ${portun_assets_cpp}
  ${CMAKE_CURRENT_LIST_DIR}/src/assets/embedded_assets.cpp)
target_include_directories(portun_assets PUBLIC ${PROJECT_SOURCE_DIR})
# Only the standard library is used here, so no precompiled header (Asio, Beast)
# for these few small sources.

# The table's own tests, linked against the table alone (no server).
set(portun_assets_table_test ${CMAKE_CURRENT_LIST_DIR}/tests/assets/embedded_assets_test.cpp)
if(EXISTS ${portun_assets_table_test})
  nalvo_test(portun_assets_table_tests SOURCES ${portun_assets_table_test}
             LIBS portun_assets OpenSSL::Crypto LABELS "portun;assets" NO_PCH)
endif()

# The embedding script itself: the expected set passes, any other set fails.
add_test(NAME portun_embed_assets_script
  COMMAND ${CMAKE_COMMAND} -DEMBED_SCRIPT=${portun_embed_script}
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/embed_assets_check
          -P ${CMAKE_CURRENT_LIST_DIR}/tests/assets/embed_assets_check.cmake)
set_tests_properties(portun_embed_assets_script PROPERTIES LABELS "portun;assets")
