# Checks that every symbol LIB leaves undefined, listed by NM, is a C
# library or liblog function that Android has at API 21: on LIST (the
# functions, their levels and where the levels come from), or a host
# spelling LIST names. Run on the library linked as an app links it, whose
# only undefined symbols are the system's.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
execute_process(COMMAND ${NM} -D --undefined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()

set(known "")
set(problems "")
file(STRINGS ${LIST} entries REGEX "^[^#]")
foreach(entry ${entries})
  if(entry MATCHES "^host ([^ ]+) ([^ ]+)$")
    set(host_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  elseif(entry MATCHES "^([^ ]+) (base|[0-9]+|[0-9]+/[0-9]+)$")
    set(name ${CMAKE_MATCH_1})
    string(REPLACE "/" ";" levels "${CMAKE_MATCH_2}")
    foreach(level ${levels})
      if(level MATCHES "^[0-9]+$" AND level GREATER 21)
        list(APPEND problems "${LIST} lists ${name} at level ${level}, above 21: it does not belong there")
      endif()
    endforeach()
    list(APPEND known ${name})
  else()
    list(APPEND problems "${LIST}: cannot read the line '${entry}'")
  endif()
endforeach()

string(REPLACE "\n" ";" lines "${out}")
set(count 0)
foreach(line ${lines})
  # "<type> <name>[@<version>]"
  if(NOT line MATCHES "^ *[A-Za-z] ([^ @]+)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  math(EXPR count "${count} + 1")
  if(DEFINED host_${name})
    set(bionic ${host_${name}})
    if(NOT bionic STREQUAL "-" AND NOT bionic IN_LIST known)
      list(APPEND problems "${name} is the host's spelling of ${bionic}, which is not on the list")
    endif()
  elseif(NOT name IN_LIST known)
    string(CONCAT text "${name} is not on the list of functions known to exist at API 21. "
      "Look its level up in bionic's libc.map.txt before adding it (the LIBC block is 21, "
      "LIBC_N 24, LIBC_O 26, LIBC_P 28, LIBC_Q 29, LIBC_R 30 and so on, an introduced= tag "
      "overrides its block): a function above 21 needs a run-time test of the device's level")
    list(APPEND problems "${text}")
  endif()
endforeach()

if(count EQUAL 0)
  list(APPEND problems "no undefined symbol found in ${LIB}")
endif()
if(problems)
  list(JOIN problems "\n " text)
  message(FATAL_ERROR "${LIB} (checked against ${LIST}):\n ${text}")
endif()
message(STATUS "${count} undefined symbols, all at API 21 or the host's own (${LIB})")
