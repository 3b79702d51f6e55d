# Runs save_once (PROGRAM, under EMULATOR when set) under strace and passes
# only when the save's system calls come in the order that makes a saved
# file survive a power cut: the temporary file synced, moved to the file's
# name (a rename, or for the create-only save also a link), then the
# directory synced. ARGS go to save_once ("new": the create-only save);
# INJECT is a fault for strace to inject (-e inject=...); MOVE, when set,
# is the one call that may move the file (a rename is then refused), after
# which the temporary name must be removed; with STATUS set,
# the save must end with that status and leave the file at its name, and
# the order is not checked. Prints "skipped: ..." when strace cannot trace
# here (no ptrace), which CTest reports as a skip.
if(NOT DEFINED TAG)
  set(TAG save_order)
endif()
set(dir ${WORK}/${TAG})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
file(REAL_PATH ${dir} dir)
set(name saved.report)
set(trace ${WORK}/${TAG}.strace)
set(inject)
if(INJECT)
  set(inject -e inject=${INJECT})
endif()
execute_process(
  COMMAND ${STRACE} -f -y -o ${trace} -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat ${inject}
          ${EMULATOR} ${PROGRAM} ${dir}/${name} ${ARGS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(DEFINED STATUS)
  if(NOT rc EQUAL STATUS OR NOT EXISTS ${dir}/${name})
    message(FATAL_ERROR "the save ended with ${rc}, not ${STATUS}, or left no file:\n${out}${err}")
  endif()
  message(STATUS "status ${rc}, the file at its name")
  return()
endif()
if(NOT rc EQUAL 0)
  if("${err}" MATCHES "strace: [^\n]*Operation not permitted")
    message("skipped: strace cannot trace here: ${err}")
    return()
  endif()
  message(FATAL_ERROR "the save failed under strace (status ${rc}):\n${out}${err}")
endif()
file(STRINGS ${trace} calls)

# The temporary file: .saved.report.sta-tmp-XXXXXX beside the file.
string(REPLACE "." "\\." temp_re ".${name}.sta-tmp-")
string(REPLACE "." "\\." name_re "${name}")
string(REPLACE "." "\\." dir_re "${dir}")
set(move "(rename(at2?)?|link(at)?)")
if(MOVE)
  set(move ${MOVE})
  # A rename of the temporary file to the name, which would replace a file there.
  foreach(line IN LISTS calls)
    if(line MATCHES "rename(at2?)?\\(.*${temp_re}[a-z0-5]+\", .*${name_re}\".*\\) = 0")
      message(FATAL_ERROR "moved by a rename, not by ${MOVE}: ${line}")
    endif()
  endforeach()
endif()
set(steps "f(data)?sync\\([0-9]+<${dir_re}/${temp_re}[a-z0-5]+>\\) = 0"
          "${move}\\(.*\"(${dir_re}/)?${temp_re}[a-z0-5]+\", .*\"(${dir_re}/)?${name_re}\".*\\) = 0"
          "f(data)?sync\\([0-9]+<${dir_re}>\\) = 0")
set(names "the temporary file synced" "moved to its name" "the directory synced")
if(MOVE)
  list(INSERT steps 2 "unlink(at)?\\(.*\"(${dir_re}/)?${temp_re}[a-z0-5]+\".*\\) = 0")
  list(INSERT names 2 "the temporary name removed")
endif()
foreach(line IN LISTS calls)
  list(LENGTH steps left)
  if(left EQUAL 0)
    break()
  endif()
  list(GET steps 0 want)
  if(line MATCHES "${want}")
    list(REMOVE_AT steps 0)
    list(REMOVE_AT names 0)
  endif()
endforeach()
string(REPLACE ";" "\n" traced "${calls}")
if(steps)
  list(GET names 0 missing)
  message(FATAL_ERROR "no \"${missing}\" in its place; the save's calls:\n${traced}")
endif()
message(STATUS "file synced, moved to its name, directory synced:\n${traced}")
