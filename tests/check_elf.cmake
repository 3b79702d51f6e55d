# Checks what the loader sees of LIB, read with READELF: every LOAD segment
# aligned to at least 16 KB (so that it loads where pages are 16 KB), no
# text relocation (refused by Android since 6.0), a GNU_STACK header that
# does not make the stack executable, and no dynamic relocation that names
# one of the library's own exported functions (its calls of them are bound
# inside it, so no other library's function of that name can take their
# place; its exported data is reached through the GOT, one object for the
# library and a program that reads it).
# With APP_LINK set (a library linked as an app's build links it), also: it
# needs no library but the system's C library, libm, libdl and liblog (the
# C++ runtime is inside it), and it carries no RUNPATH or RPATH.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
set(min_align 16384)
execute_process(COMMAND ${READELF} -lW ${LIB} OUTPUT_VARIABLE headers RESULT_VARIABLE rc1)
execute_process(COMMAND ${READELF} -dW ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc2)
execute_process(COMMAND ${READELF} -rW --dyn-syms ${LIB} OUTPUT_VARIABLE relocs RESULT_VARIABLE rc3)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT rc3 EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIB}")
endif()

set(problems "")
set(loads 0)
set(stack "")
string(REPLACE "\n" ";" lines "${headers}")
# Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align (lld writes an
# alignment of 0 without 0x)
set(hex "0x[0-9a-fA-F]+")
foreach(line ${lines})
  if(line MATCHES "^ *(LOAD|GNU_STACK) +${hex} +${hex} +${hex} +${hex} +${hex} +([RWE ]+) +(${hex}|0)$")
    set(type ${CMAKE_MATCH_1})
    set(flags ${CMAKE_MATCH_2})
    math(EXPR align "${CMAKE_MATCH_3}")
    if(type STREQUAL "LOAD")
      math(EXPR loads "${loads} + 1")
      if(align LESS min_align)
        list(APPEND problems "LOAD segment aligned to ${align} bytes, below ${min_align}: ${line}")
      endif()
    else()
      set(stack "${flags}")
    endif()
  endif()
endforeach()
if(loads EQUAL 0)
  list(APPEND problems "no LOAD segment found in:\n${headers}")
endif()
if(stack STREQUAL "")
  list(APPEND problems "no GNU_STACK header: the stack would be executable")
elseif(stack MATCHES "E")
  list(APPEND problems "executable stack (GNU_STACK flags '${stack}')")
endif()
if(dynamic MATCHES "TEXTREL")
  list(APPEND problems "text relocations (TEXTREL in the dynamic section)")
endif()

# Dynamic symbols: "Num: Value Size Type Bind Vis Ndx Name"; relocations:
# "Offset Info Type Sym.Value Sym.Name [+ Addend]". A name may carry a
# version ("free@GLIBC_2.2.5").
string(REPLACE "\n" ";" lines "${relocs}")
set(own "")
set(bound "")
foreach(line ${lines})
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +(FUNC|IFUNC) +[A-Z_]+ +[A-Z_]+ +[0-9]+ +([^ @]+)")
    list(APPEND own ${CMAKE_MATCH_2})
  elseif(line MATCHES "^[0-9a-f]+ +[0-9a-f]+ +(R_[A-Z0-9_]+) +[0-9a-f]+ +([^ @]+)")
    list(APPEND bound "${CMAKE_MATCH_2} (${CMAKE_MATCH_1})")
  endif()
endforeach()
if(NOT own)
  list(APPEND problems "no defined dynamic function read from:\n${relocs}")
endif()
foreach(entry ${bound})
  string(REGEX REPLACE " .*" "" name "${entry}")
  if(name IN_LIST own)
    list(APPEND problems "dynamic relocation names the library's own function ${entry}")
  endif()
endforeach()

set(app_link_text "")
if(APP_LINK)
  set(app_link_text ", needs only the system's libraries, no run path")
  string(REPLACE "\n" ";" lines "${dynamic}")
  foreach(line ${lines})
    if(line MATCHES "\\(NEEDED\\).*\\[(.*)\\]")
      set(needed ${CMAKE_MATCH_1})
      # The system's libraries, in the host's spellings too (libc.so.6).
      if(NOT needed MATCHES "^lib(c|m|dl|log)\\.so(\\.[0-9]+)*$")
        list(APPEND problems "needs ${needed}, which is not one of the system's libc, libm, libdl, liblog")
      endif()
    elseif(line MATCHES "\\((RUNPATH|RPATH)\\) *(.*)")
      list(APPEND problems "${CMAKE_MATCH_1}: ${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

if(problems)
  list(JOIN problems "\n " text)
  message(FATAL_ERROR "${LIB}:\n ${text}")
endif()
message(STATUS "${loads} LOAD segments aligned to at least ${min_align}, no TEXTREL, stack not executable, "
  "no relocation of its own functions${app_link_text} (${LIB})")
