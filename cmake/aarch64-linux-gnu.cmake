# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross); ctest runs the programs
# under qemu-user with the target's libraries.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TAMBEX_TARGET_TRIPLE aarch64-linux-gnu)
set(TAMBEX_TARGET_ROOT /usr/${TAMBEX_TARGET_TRIPLE})
set(CMAKE_C_COMPILER ${TAMBEX_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TAMBEX_TARGET_TRIPLE}-g++)

# Libraries, headers and packages from the target's root only; programs run
# here.
set(CMAKE_FIND_ROOT_PATH ${TAMBEX_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${TAMBEX_TARGET_ROOT})
