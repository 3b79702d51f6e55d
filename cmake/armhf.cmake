# Cross build for 32-bit ARM Linux (armhf) with Debian's cross toolchain;
# the tests run under qemu-arm user emulation, CTest's emulator for them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Libraries and packages (GTest, liblog) only from the armhf multiarch
# directories; programs (javac for the JNI headers) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# No binfmt on the build machine: every test program is started through
# qemu-arm with the cross sysroot for its loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
