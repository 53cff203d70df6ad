# What Debian's cross compilers for Linux targets share: the compilers named after the
# target, and libraries and headers looked for in its sysroot only.
set(LZMW_SYSROOT "/usr/${LZMW_TARGET_TRIPLET}")
set(CMAKE_C_COMPILER "${LZMW_TARGET_TRIPLET}-gcc")
set(CMAKE_CXX_COMPILER "${LZMW_TARGET_TRIPLET}-g++")
set(CMAKE_FIND_ROOT_PATH "${LZMW_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
