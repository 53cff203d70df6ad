# Debian's cross compiler for 32-bit x86 (g++-i686-linux-gnu). An x86-64 host with the
# 32-bit C and C++ libraries (Debian: libc6-i386 lib32stdc++6) runs its programs as they
# are; any other host runs them under qemu-user, with the libraries of the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LZMW_TARGET_TRIPLET i686-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")

if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND EXISTS /lib/ld-linux.so.2
   AND (EXISTS /usr/lib32/libstdc++.so.6 OR EXISTS /usr/lib/i386-linux-gnu/libstdc++.so.6))
  unset(CMAKE_CROSSCOMPILING_EMULATOR)
else()
  find_program(LZMW_QEMU qemu-i386 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${LZMW_QEMU};-L;${LZMW_SYSROOT}")
endif()
