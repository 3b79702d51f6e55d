# Every place that states the version states the one in VERSION:
# the library's sta_version() (PRINT_VERSION prints it), both tools'
# --version, the Java constant, the changelog's newest release, the Gradle
# module (which reads VERSION and states no version of its own), ndk-build's
# Android.mk (which reads it too) and every
# Maven coordinate of the module in the README and docs/.
file(STRINGS ${SOURCE}/VERSION version LIMIT_COUNT 1)
set(errors "")

foreach(run "${PRINT_VERSION}|" "${STA_DUMP}|sta-dump " "${STA_PUSHD}|sta-pushd ")
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 program)
  list(LENGTH run n)
  set(prefix "")
  if(n GREATER 1)
    list(GET run 1 prefix)
  endif()
  execute_process(COMMAND ${program} --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${prefix}${version}\n")
    string(APPEND errors "${program} --version: exit ${rc}, printed '${out}'\n")
  endif()
endforeach()

# expect(FILE REGEX WHAT): FILE's text matches REGEX, or "FILE WHAT" is an error.
function(expect file regex what)
  file(READ ${SOURCE}/${file} text)
  if(NOT text MATCHES "${regex}")
    set(errors "${errors}${file} ${what}\n" PARENT_SCOPE)
  endif()
endfunction()

expect(java/src/com/zandrel/plorix/api/StaVersion.java "String VERSION = \"${version}\";"
       "does not state ${version}")
expect(android/build.gradle "file\\('\\.\\./VERSION'\\)" "does not read ../VERSION")
expect(jni/Android.mk "\\$\\(file <\\$\\(LOCAL_PATH\\)/\\.\\./VERSION\\)" "does not read ../VERSION")
# Keep a Changelog: "## [Unreleased]" may come first, then the newest release.
file(STRINGS ${SOURCE}/CHANGELOG.md releases REGEX "^## \\[[0-9]")
list(GET releases 0 newest)
if(NOT newest MATCHES "^## \\[${version}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  string(APPEND errors "CHANGELOG.md's newest release is '${newest}', not ${version}\n")
endif()

file(READ ${SOURCE}/android/build.gradle gradle)
if(gradle MATCHES "version *= *['\"]")
  string(APPEND errors "android/build.gradle states a version of its own\n")
endif()

file(GLOB docs ${SOURCE}/README.md ${SOURCE}/docs/*.md)
foreach(doc ${docs})
  file(READ ${doc} text)
  string(REGEX MATCHALL "com\\.zandrel\\.plorix:sta:[^ '\"`)]+" coordinates "${text}")
  foreach(c ${coordinates})
    if(NOT c STREQUAL "com.zandrel.plorix:sta:${version}")
      string(APPEND errors "${doc} names ${c}\n")
    endif()
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "not version ${version}:\n${errors}")
endif()
