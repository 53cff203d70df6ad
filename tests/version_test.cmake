# The project's version is the one the manual page, the README and the news give.
# Expects VERSION, SOURCE_DIR and MANUAL (the manual page as the build made it).
file(READ "${MANUAL}" manual)
if(NOT manual MATCHES "\"lzmw ${VERSION}\"")
  message(FATAL_ERROR "the manual page does not say lzmw ${VERSION}")
endif()
file(STRINGS "${SOURCE_DIR}/NEWS" news LIMIT_COUNT 1)
if(NOT news STREQUAL "lzmw ${VERSION}")
  message(FATAL_ERROR "NEWS begins with \"${news}\", not with lzmw ${VERSION}")
endif()
file(READ "${SOURCE_DIR}/README.md" readme)
if(NOT readme MATCHES "lzmw ${VERSION}")
  message(FATAL_ERROR "the README does not say lzmw ${VERSION}")
endif()
