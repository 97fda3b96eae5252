# Embeds a file into a library cheaply at any size: an assembler .incbin
# object plus a tiny accessor, never a giant array literal.
#
#   ostrel_embed(TARGET NAME SYMBOL FILE path)
#
# defines `std::string_view embedded::SYMBOL()` (declared in the generated
# header "embedded/SYMBOL.h") and a cache option OSTREL_EMBED_<SYMBOL> that
# names another file to embed instead, for a licensed copy.
function(ostrel_embed target)
  cmake_parse_arguments(A "" "SYMBOL;FILE" "" ${ARGN})
  string(TOUPPER ${A_SYMBOL} upper)
  set(OSTREL_EMBED_${upper} "${A_FILE}" CACHE FILEPATH "file embedded as ${A_SYMBOL}")
  set(file ${OSTREL_EMBED_${upper}})
  set(dir ${CMAKE_BINARY_DIR}/generated/embedded)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/${A_SYMBOL}.h
"#pragma once\n#include <string_view>\nnamespace embedded {\nstd::string_view ${A_SYMBOL}();\n}\n")
  # Read-only data; on ELF the object also says it needs no executable stack.
  if(WIN32)
    set(section ".section .rdata,\"dr\"")
    set(trailer "")
  else()
    set(section ".section .rodata")
    set(trailer ".section .note.GNU-stack,\"\",@progbits\n")
  endif()
  file(WRITE ${dir}/${A_SYMBOL}.S
"${section}\n.balign 16\n.global ostrel_embed_${A_SYMBOL}_begin\nostrel_embed_${A_SYMBOL}_begin:\n.incbin \"${file}\"\n.global ostrel_embed_${A_SYMBOL}_end\nostrel_embed_${A_SYMBOL}_end:\n.byte 0\n${trailer}")
  file(WRITE ${dir}/${A_SYMBOL}.cc
"#include \"embedded/${A_SYMBOL}.h\"\nextern \"C\" const char ostrel_embed_${A_SYMBOL}_begin[];\nextern \"C\" const char ostrel_embed_${A_SYMBOL}_end[];\nnamespace embedded {\nstd::string_view ${A_SYMBOL}() {\n  return {ostrel_embed_${A_SYMBOL}_begin, static_cast<std::size_t>(ostrel_embed_${A_SYMBOL}_end - ostrel_embed_${A_SYMBOL}_begin)};\n}\n}\n")
  set_source_files_properties(${dir}/${A_SYMBOL}.S PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${dir}/${A_SYMBOL}.S ${dir}/${A_SYMBOL}.cc)
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/generated)
endfunction()
