# Compares the dynamic symbols that LIB defines, listed by NM (the
# toolchain's nm, which reads its machine's files), with the list in
# EXPECTED (demangled names, one a line). libstdc++'s ABI tag is dropped
# from the names first, so that one list holds for libstdc++ and libc++
# ("g_host_name[abi:cxx11]" is libc++'s "g_host_name").
execute_process(COMMAND ${NM} -D --defined-only -C ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "[abi:cxx11]" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line ${lines})
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  if(NOT name STREQUAL "")
    list(APPEND actual "${name}")
  endif()
endforeach()
list(SORT actual)
file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
list(SORT expected)
if(NOT actual STREQUAL expected)
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  message(FATAL_ERROR "exported symbols differ\n unexpected: ${extra}\n missing: ${missing}")
endif()
message(STATUS "exports match (${LIB})")
