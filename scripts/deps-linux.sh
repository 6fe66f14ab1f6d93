#!/usr/bin/env bash
# Installs everything both lanes build and test with, from Debian's archive.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config dpkg-dev
  # the C++ layout check and static analysis (scripts/format.sh, scripts/tidy.sh)
  clang-format clang-tidy
  # program dependencies (Linux lane)
  libglfw3-dev libimgui-dev libstb-dev libcurl4-openssl-dev libzip-dev
  nlohmann-json3-dev libssl-dev libsodium-dev googletest libgtest-dev libgmock-dev
  # signing the download manifest in the demo and the tests
  minisign
  # fonts embedded at build time, CA roots embedded at build time
  fonts-inter fonts-dejavu-core ca-certificates
  # the stand-in's system fonts: fontconfig, faces for Chinese and Japanese, and Korean
  libfontconfig-dev fonts-droid-fallback fonts-lexi-gulim
  # window tests and screenshots
  xvfb xauth libgl1-mesa-dri x11-utils xdotool imagemagick python3-xlib
  # network and archive test fixtures
  nginx-light tinyproxy-bin openssl python3 zip p7zip-full
  # ntlm_auth, through which Wine signs in to a proxy that asks for NTLM
  winbind
  # benchmarks: the command-line peers they are measured against, instruction counts
  curl libarchive-tools valgrind
  # Windows lane
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  libz-mingw-w64-dev binutils-mingw-w64-x86-64 wine64 wine
  # libsodium's configure script, made from its source package for the Windows lane
  autoconf automake libtool
  # Authenticode signing and verification of the release executable
  osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
