# Cross-compiles for another Linux architecture with Debian's cross compiler
# g++-TRIPLE, and runs what it builds under qemu-user with the target's
# libraries from /usr/TRIPLE. Give the target as
#   -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DTARNWICK_TRIPLE=aarch64-linux-gnu
# (or arm-linux-gnueabihf, s390x-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_TRIPLE)
if(NOT TARNWICK_TRIPLE)
  message(FATAL_ERROR "set TARNWICK_TRIPLE, such as aarch64-linux-gnu")
endif()
string(REGEX MATCH "^[^-]+" TARNWICK_CROSS_ARCH "${TARNWICK_TRIPLE}")
set(CMAKE_SYSTEM_PROCESSOR ${TARNWICK_CROSS_ARCH})

set(CMAKE_C_COMPILER ${TARNWICK_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARNWICK_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user calls 32-bit ARM "arm"; the others by their own names.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TARNWICK_CROSS_ARCH} -L /usr/${TARNWICK_TRIPLE})
