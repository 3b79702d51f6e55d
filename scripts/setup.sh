#!/bin/sh
# Installs everything the build, the tests and the demo need on a fresh
# Debian 12 machine. Idempotent: when every package is present it only
# checks and returns.
set -eu

# The host's own architecture for the one -dev package that exists for one
# architecture at a time: its armhf build would replace the host's.
HOST_ARCH=$(dpkg --print-architecture)
# nginx-light has the ssl module the TLS tests use; openssl makes their CA.
# libunwind-14-dev: the static unwinder that the libcxx tree links into the
# library (with libc++ and libc++abi, as an app links it).
HOST_PKGS="build-essential cmake g++ clang libclang-rt-14-dev llvm lld libc++-dev libc++abi-dev libunwind-14-dev \
  googletest libgtest-dev libgmock-dev python3 \
  android-liblog android-liblog-dev \
  openjdk-17-jdk-headless junit4 libhamcrest-java junit5 kotlin \
  libokhttp-java proguard-cli iproute2 libxml2-utils strace util-linux e2fsprogs \
  nginx-light openssl nodejs \
  libhttp-parser-dev:$HOST_ARCH \
  crossbuild-essential-armhf qemu-user \
  libsqlite3-dev sqlite3 libjs-chart.js chromium"
ARMHF_PKGS="libc6:armhf libstdc++6:armhf libgtest-dev:armhf libgmock-dev:armhf android-liblog-dev:armhf \
  zlib1g:armhf"

# Debian's armhf Java runtime, for the Java tests under qemu-arm (the path
# is cmake/armhf.cmake's). It is unpacked here rather than installed:
# installing it would bring the armhf builds of its desktop libraries
# (printing, fonts, sound) and move the host's JDK to its version, and the
# tests need only the runtime, with zlib1g:armhf.
ARMHF_JRE=/opt/sta/armhf-jre
ARMHF_JRE_PKG=openjdk-17-jre-headless:armhf
ARMHF_JAVA=$ARMHF_JRE/usr/lib/jvm/java-17-openjdk-armhf/bin/java

missing=""
for p in $HOST_PKGS $ARMHF_PKGS; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ] && [ -x "$ARMHF_JAVA" ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

if [ -n "$missing" ]; then
  echo "setup: installing:$missing" >&2
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
  fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi

if [ ! -x "$ARMHF_JAVA" ]; then
  echo "setup: unpacking $ARMHF_JRE_PKG into $ARMHF_JRE" >&2
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # An older package list may name a version the archive no longer has.
  (cd "$tmp" && apt-get download -q "$ARMHF_JRE_PKG") ||
    { $SUDO apt-get update -q && (cd "$tmp" && apt-get download -q "$ARMHF_JRE_PKG"); }
  $SUDO rm -rf "$ARMHF_JRE.new"
  $SUDO mkdir -p "$ARMHF_JRE.new"
  $SUDO dpkg -x "$tmp"/*.deb "$ARMHF_JRE.new"
  # The runtime's configuration files are links into /etc (jvm.cfg among
  # them): point them at the unpacked copies.
  find "$ARMHF_JRE.new" -type l -lname '/*' | while read -r link; do
    target=$(readlink "$link")
    if [ -e "$ARMHF_JRE.new$target" ]; then
      $SUDO ln -sfn "$ARMHF_JRE$target" "$link"
    fi
  done
  $SUDO rm -rf "$ARMHF_JRE"
  $SUDO mv "$ARMHF_JRE.new" "$ARMHF_JRE"
fi
