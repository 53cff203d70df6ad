# Installs the build into a fresh prefix and runs the installed binary as a user would.
# Expects BUILD_DIR, SOURCE_DIR, SCRATCH, TOOL (the executable's file name) and EMULATOR (what
# runs a program of the target here, if anything, its words joined by |).
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(prefix "${SCRATCH}/prefix")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(installed bin/${TOOL} share/man/man1/lzmw.1 share/doc/lzmw/LICENSE share/doc/lzmw/NEWS)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# A distribution ships what is installed: it must be the licence itself.
file(SHA256 "${SOURCE_DIR}/LICENSE" want)
file(SHA256 "${prefix}/share/doc/lzmw/LICENSE" got)
if(NOT want STREQUAL got)
  message(FATAL_ERROR "the installed LICENSE is not the project's")
endif()

set(original "${SOURCE_DIR}/lzmw.1.in")
execute_process(COMMAND ${EMULATOR} "${prefix}/bin/${TOOL}" c "${original}" "${SCRATCH}/packed"
                RESULT_VARIABLE status OUTPUT_VARIABLE console)
if(NOT status EQUAL 0 OR NOT console MATCHES "Liczba elementow slownika: [0-9]+\n$")
  message(FATAL_ERROR "installed lzmw c failed: ${status} ${console}")
endif()
execute_process(COMMAND ${EMULATOR} "${prefix}/bin/${TOOL}" d "${SCRATCH}/packed" "${SCRATCH}/unpacked"
                RESULT_VARIABLE status)
file(SHA256 "${original}" want)
file(SHA256 "${SCRATCH}/unpacked" got)
if(NOT status EQUAL 0 OR NOT want STREQUAL got)
  message(FATAL_ERROR "installed lzmw d did not give the file back")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
