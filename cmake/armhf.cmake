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

# A 32-bit program reading a directory of a 64-bit host's file system
# needs 64-bit offsets, or readdir fails with EOVERFLOW. time_t and long
# keep their 32 bits.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
# -Wno-psabi: GCC notes that the ARM argument passing of some standard
# library templates changed in GCC 7.1, which concerns no code here.
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")

# No binfmt on the build machine: every test program is started through
# qemu-arm. It runs with the armhf multiarch loader and C library
# (libc6:armhf, /lib/ld-linux-armhf.so.3), not with the cross sysroot's:
# the two come from different glibc releases, and the cross sysroot's
# loader with the multiarch libc.so.6 (which liblog's package pulls in)
# crashes threaded and forked programs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# Debian's armhf JVM for the Java tests, unpacked by scripts/setup.sh.
set(STA_TARGET_JAVA /opt/sta/armhf-jre/usr/lib/jvm/java-17-openjdk-armhf/bin/java
  CACHE FILEPATH "The target's java, run under the emulator")
# Its temporary files go to a tmpfs. Under qemu-arm the JVM's 32-bit
# readdir fails with EOVERFLOW on ext4, which gives a 64-bit system call
# interface 64-bit directory offsets (a device's 32-bit process gets 32-bit
# ones); a tmpfs's offsets are small.
set(STA_TARGET_TMPDIR /dev/shm CACHE PATH "java.io.tmpdir of the target's JVM")
