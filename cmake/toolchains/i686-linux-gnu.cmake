# Debian's cross compiler for 32-bit x86 (g++-i686-linux-gnu). Its programs run as they are
# on an x86-64 host that has the 32-bit C and C++ libraries (Debian: libc6-i386 lib32stdc++6).
# Not under qemu-i386 with the cross compiler's own libraries: there the child of a fork
# hangs or crashes (qemu 7.2, glibc 2.36), and the command-line tests fork.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LZMW_TARGET_TRIPLET i686-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")

if(NOT CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
   OR NOT EXISTS /lib/ld-linux.so.2
   OR NOT (EXISTS /usr/lib32/libstdc++.so.6 OR EXISTS /usr/lib/i386-linux-gnu/libstdc++.so.6))
  message(FATAL_ERROR "programs built for i686 run here only on an x86-64 host with the 32-bit "
                      "C and C++ libraries (Debian: libc6-i386 lib32stdc++6)")
endif()
