# Checks the embedding script against made-up build outputs: a set the pages
# can load is embedded in sorted order, whatever its chunks are called, and a
# set they cannot load fails.
#   cmake -DEMBED_SCRIPT=<cmake/embed_assets.cmake> -DWORK=<scratch folder> -P embed_assets_check.cmake
cmake_minimum_required(VERSION 3.25)

set(good_files
  index.html player.html
  assets/main-AbCd1234.js assets/main-Zz_-9xYw.css
  assets/player-p1p2p3p4.js assets/player-P1P2P3P4.css
  assets/shared-sh_red_1.js assets/shared-sharedCs.css
  assets/icons-00000000.js assets/preact-prEact10.js
  assets/dialogs-d1al0gs_.js assets/tvNavigation-tvNav123.js
  assets/hls-hlsjs174.js assets/hls.worker-w0rker__.js
  assets/nalvo-logo-l0g0l0g0.png)
list(LENGTH good_files good_count)
# What the made-up files hold: their own name, but the catalogue page names
# its script and the script imports a lazy chunk, as the real ones do.
set(content_index.html "<script type=\"module\" src=\"./assets/main-AbCd1234.js\"></script>")
set(content_assets/main-AbCd1234.js "import(\"./dialogs-d1al0gs_.js\");import\"./icons-00000000.js\"")

set(failures 0)

# Runs the script on a fresh folder holding `files`; RESULT is TRUE on success.
function(run_embed case files result_var)
  # A blank in the folder name checks the quoting of the .incbin paths.
  set(dist "${WORK}/${case}/web dist")
  file(REMOVE_RECURSE "${WORK}/${case}")
  foreach(f IN LISTS files)
    if(DEFINED content_${f})
      file(WRITE "${dist}/${f}" "${content_${f}}")
    else()
      file(WRITE "${dist}/${f}" "${f}")
    endif()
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
if(NOT first STREQUAL "assets/dialogs-d1al0gs_.js")
  message(SEND_ERROR "first entry is ${first}")
endif()

# Each record carries the file's size and SHA-256; creation time is absent.
string(SHA256 digest "${content_index.html}")
string(LENGTH "${content_index.html}" index_size)
string(REGEX REPLACE "(..)" "0x\\1, " digest_bytes "${digest}")
string(REGEX REPLACE ", $" "" digest_bytes "${digest_bytes}")
string(FIND "${cpp}" "{\"index.html\", std::uint64_t{" at_index)
string(FIND "${cpp}" "{${digest_bytes}}" at_digest)
string(FIND "${cpp}" "_start, ${index_size}}}" at_size)
if(at_index EQUAL -1 OR at_digest EQUAL -1 OR at_size EQUAL -1 OR NOT cpp MATCHES "std::nullopt")
  message(SEND_ERROR "index.html record is not as expected:\n${cpp}")
endif()

file(READ "${WORK}/exact_set/out.S" asm)
string(REGEX MATCHALL "\\.incbin \"[^\n]*web dist/[^\n]*\"" incbins "${asm}")
list(LENGTH incbins incbin_count)
if(NOT incbin_count EQUAL good_count OR NOT asm MATCHES "\\.rodata" OR NOT asm MATCHES "\\.balign 16")
  message(SEND_ERROR "assembly is not as expected:\n${asm}")
endif()

# Chunks come and go with the bundler's output: new names are embedded too.
expect(extra_chunk TRUE ${good_files} assets/vendor-12345678.js)
set(renamed ${good_files})
list(REMOVE_ITEM renamed assets/tvNavigation-tvNav123.js)
expect(chunk_gone TRUE ${renamed})

# A set the pages cannot load fails the build.
set(missing_one ${good_files})
list(REMOVE_ITEM missing_one assets/icons-00000000.js)
expect(missing_imported_chunk FALSE ${missing_one})
set(missing_lazy ${good_files})
list(REMOVE_ITEM missing_lazy assets/dialogs-d1al0gs_.js)
expect(missing_lazy_chunk FALSE ${missing_lazy})
set(missing_script ${good_files})
list(REMOVE_ITEM missing_script assets/main-AbCd1234.js)
expect(missing_page_script FALSE ${missing_script})
set(missing_page ${good_files})
list(REMOVE_ITEM missing_page player.html)
expect(missing_page FALSE ${missing_page})
expect(extra_source_map FALSE ${good_files} assets/main-AbCd1234.js.map)
expect(two_main_scripts FALSE ${good_files} assets/main-99999999.js)
expect(vite_manifest FALSE ${good_files} .vite/manifest.json)
expect(favicon FALSE ${good_files} favicon.ico)
expect(nested_page FALSE ${good_files} assets/index.html)

set(short_hash ${good_files})
list(TRANSFORM short_hash REPLACE "^assets/preact-prEact10\\.js$" "assets/preact-prEact1.js")
expect(seven_character_hash FALSE ${short_hash})
set(dotted_hash ${good_files})
list(TRANSFORM dotted_hash REPLACE "^assets/preact-prEact10\\.js$" "assets/preact-prEa.t10.js")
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
