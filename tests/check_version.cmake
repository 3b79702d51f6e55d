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

file(READ ${SOURCE}/java/src/com/zandrel/plorix/api/StaVersion.java java)
if(NOT java MATCHES "String VERSION = \"${version}\";")
  string(APPEND errors "StaVersion.VERSION is not \"${version}\"\n")
endif()

# Keep a Changelog: "## [Unreleased]" may come first, then the newest release.
file(STRINGS ${SOURCE}/CHANGELOG.md releases REGEX "^## \\[[0-9]")
list(GET releases 0 newest)
if(NOT newest MATCHES "^## \\[${version}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  string(APPEND errors "CHANGELOG.md's newest release is '${newest}', not ${version}\n")
endif()

file(READ ${SOURCE}/android/build.gradle gradle)
if(NOT gradle MATCHES "file\\('\\.\\./VERSION'\\)")
  string(APPEND errors "android/build.gradle does not read ../VERSION\n")
endif()
if(gradle MATCHES "version *= *['\"]")
  string(APPEND errors "android/build.gradle states a version of its own\n")
endif()

file(READ ${SOURCE}/jni/Android.mk ndk_build)
if(NOT ndk_build MATCHES "\\$\\(file <\\$\\(LOCAL_PATH\\)/\\.\\./VERSION\\)")
  string(APPEND errors "jni/Android.mk does not read ../VERSION\n")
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
