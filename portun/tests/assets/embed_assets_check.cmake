# Checks the embedding script against made-up build outputs: the expected set
# of thirteen files is embedded in sorted order, and any other set fails.
#   cmake -DEMBED_SCRIPT=<cmake/embed_assets.cmake> -DWORK=<scratch folder> -P embed_assets_check.cmake
cmake_minimum_required(VERSION 3.25)

set(good_files
  index.html player.html
  assets/main-AbCd1234.js assets/main-Zz_-9xYw.css
  assets/player-p1p2p3p4.js assets/player-P1P2P3P4.css
  assets/tvNav-tv-nav_1.js assets/tvNav-tvNavCss.css
  assets/paths-00000000.js assets/preact-prEact10.js
  assets/hls-hlsjs174.js assets/hls.worker-w0rker__.js
  assets/nalvo-logo-l0g0l0g0.png)

set(failures 0)

# Runs the script on a fresh folder holding `files`; RESULT is TRUE on success.
function(run_embed case files result_var)
  # A blank in the folder name checks the quoting of the .incbin paths.
  set(dist "${WORK}/${case}/web dist")
  file(REMOVE_RECURSE "${WORK}/${case}")
  foreach(f IN LISTS files)
    file(WRITE "${dist}/${f}" "${f}")
  endforeach()
  file(MAKE_DIRECTORY "${dist}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist} -DOUT_ASM=${WORK}/${case}/out.S
            -DOUT_CPP=${WORK}/${case}/out.cpp -P ${EMBED_SCRIPT}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(${result_var} TRUE PARENT_SCOPE)
  else()
    set(${result_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(expect case outcome)
  run_embed(${case} "${ARGN}" ok)
  if(NOT ok STREQUAL outcome)
    message(SEND_ERROR "${case}: expected success=${outcome}, got ${ok}")
  endif()
endfunction()

expect(exact_set TRUE ${good_files})

# The table lists the files sorted byte-wise ('-' before '.', upper case before lower).
file(READ "${WORK}/exact_set/out.cpp" cpp)
string(REGEX MATCHALL "\n    {\"[^\"]+\"" entries "${cpp}")
string(REGEX REPLACE "\n    {\"([^\"]+)\"" "\\1" paths "${entries}")
set(sorted ${good_files})
list(SORT sorted COMPARE STRING)
if(NOT paths STREQUAL sorted)
  message(SEND_ERROR "table order:\n  ${paths}\nexpected:\n  ${sorted}")
endif()
list(GET paths 0 first)
if(NOT first STREQUAL "assets/hls-hlsjs174.js")
  message(SEND_ERROR "first entry is ${first}")
endif()

# Each record carries the file's size and SHA-256; creation time is absent.
string(SHA256 digest "index.html")
string(REGEX REPLACE "(..)" "0x\\1, " digest_bytes "${digest}")
string(REGEX REPLACE ", $" "" digest_bytes "${digest_bytes}")
string(FIND "${cpp}" "{\"index.html\", std::uint64_t{" at_index)
string(FIND "${cpp}" "{${digest_bytes}}" at_digest)
string(FIND "${cpp}" "_start, 10}}" at_size)
if(at_index EQUAL -1 OR at_digest EQUAL -1 OR at_size EQUAL -1 OR NOT cpp MATCHES "std::nullopt")
  message(SEND_ERROR "index.html record is not as expected:\n${cpp}")
endif()

file(READ "${WORK}/exact_set/out.S" asm)
string(REGEX MATCHALL "\\.incbin \"[^\n]*web dist/[^\n]*\"" incbins "${asm}")
list(LENGTH incbins incbin_count)
if(NOT incbin_count EQUAL 13 OR NOT asm MATCHES "\\.rodata" OR NOT asm MATCHES "\\.balign 16")
  message(SEND_ERROR "assembly is not as expected:\n${asm}")
endif()

# Any other set of files fails the build.
set(missing_one ${good_files})
list(REMOVE_ITEM missing_one assets/paths-00000000.js)
expect(missing_chunk FALSE ${missing_one})
expect(extra_source_map FALSE ${good_files} assets/main-AbCd1234.js.map)
expect(extra_chunk FALSE ${good_files} assets/vendor-12345678.js)
expect(two_main_scripts FALSE ${good_files} assets/main-99999999.js)
expect(vite_manifest FALSE ${good_files} .vite/manifest.json)
expect(favicon FALSE ${good_files} favicon.ico)
expect(nested_page FALSE ${good_files} assets/index.html)

set(short_hash ${good_files})
list(TRANSFORM short_hash REPLACE "^assets/paths-00000000\\.js$" "assets/paths-0000000.js")
expect(seven_character_hash FALSE ${short_hash})
set(dotted_hash ${good_files})
list(TRANSFORM dotted_hash REPLACE "^assets/paths-00000000\\.js$" "assets/paths-0000.000.js")
expect(hash_with_dot FALSE ${dotted_hash})
set(wrong_case ${good_files})
list(TRANSFORM wrong_case REPLACE "^index\\.html$" "Index.html")
expect(page_name_case FALSE ${wrong_case})
expect(empty_output FALSE)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DDIST=${WORK}/does-not-exist -DOUT_ASM=${WORK}/x.S -DOUT_CPP=${WORK}/x.cpp
          -P ${EMBED_SCRIPT}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(SEND_ERROR "a missing output folder must fail")
endif()
