#!/bin/sh
# Installs everything the build, the tests and the demo need on a fresh
# Debian 12 machine. Idempotent: when every package is present it only
# checks and returns.
set -eu

# The host's own architecture for the one -dev package that exists for one
# architecture at a time: its armhf build would replace the host's.
HOST_ARCH=$(dpkg --print-architecture)
HOST_PKGS="build-essential cmake g++ clang libclang-rt-14-dev llvm \
  googletest libgtest-dev libgmock-dev python3 \
  android-liblog android-liblog-dev \
  openjdk-17-jdk-headless junit4 libhamcrest-java junit5 \
  libokhttp-java iproute2 \
  libhttp-parser-dev:$HOST_ARCH \
  crossbuild-essential-armhf qemu-user"
ARMHF_PKGS="libc6:armhf libstdc++6:armhf libgtest-dev:armhf libgmock-dev:armhf android-liblog-dev:armhf"

missing=""
for p in $HOST_PKGS $ARMHF_PKGS; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

echo "setup: installing:$missing" >&2
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
