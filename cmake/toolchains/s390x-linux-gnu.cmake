# Debian's cross compiler for 64-bit IBM Z, a big-endian host (g++-s390x-linux-gnu).
# Programs built with it run under qemu-user, which finds the target's C and C++ libraries
# in the cross compiler's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LZMW_TARGET_TRIPLET s390x-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")

find_program(LZMW_QEMU qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${LZMW_QEMU};-L;${LZMW_SYSROOT}")
