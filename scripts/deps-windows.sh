#!/usr/bin/env bash
# Builds the Windows lane's dependencies as static MinGW-w64 libraries from
# Debian's source packages, into a cache outside the repository:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/quarn-setup/windows-deps/<key>
# The key hashes the resolved source versions, the cross toolchain and this
# script, so a prefix is reused until one of them changes. The prefix path is
# the last line on stdout; build logs stay in the cache.
#
# The archive only keeps each package's current version, so versions are
# resolved on every run rather than pinned; without the network the last
# resolved lists are used.
set -euo pipefail

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
jobs=2
sources_wanted=(glfw3 imgui libzip curl libstb nlohmann-json3 libsodium)

cache_root=${QUARN_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarn-setup/windows-deps}
mkdir -p "$cache_root"
cache_root=$(cd "$cache_root" && pwd)
script_path=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")

say() { echo "deps-windows: $*" >&2; }
die() { say "$*"; exit 1; }

for tool in "$cc" "$cxx" "$host-ar" cmake ninja apt-get dpkg-source sha256sum flock autoreconf libtoolize; do
  command -v "$tool" >/dev/null || die "$tool is missing; run scripts/deps-linux.sh first"
done
[ -f /usr/src/googletest/CMakeLists.txt ] || die "/usr/src/googletest is missing; run scripts/deps-linux.sh first"
[ -f /usr/$host/lib/libz.a ] || die "libz-mingw-w64-dev is missing; run scripts/deps-linux.sh first"

# Several engineers share one cache: one build at a time, the others wait and reuse it.
exec 9>"$cache_root/.lock"
flock 9

# A private source list made from the system's own Debian mirrors, so that the
# system's apt configuration stays untouched.
apt_dir=$cache_root/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o Debug::NoLocking=1
)
# apt hands downloads to its unprivileged user, who cannot write into root's cache.
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)

write_source_list() {
  local uri release
  : >"$apt_dir/sources.list.new"
  while read -r uri release; do
    case "$release" in
      bookworm|bookworm-updates|bookworm-security)
        echo "deb-src $uri $release main" >>"$apt_dir/sources.list.new" ;;
    esac
  done < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' | sort -u)
  # curl's current version is only in the security suite.
  for suite in bookworm bookworm-updates bookworm-security; do
    grep -q " $suite main\$" "$apt_dir/sources.list.new" \
      || die "the system's apt sources have no $suite suite to take source packages from"
  done
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
}

# Refreshing the lists costs a trip to the archive; a warm run with recent
# lists needs none. A build always starts from fresh lists.
refreshed=no
refresh_lists() {
  write_source_list
  if apt-get "${apt_opts[@]}" update >"$cache_root/apt-update.log" 2>&1; then
    touch "$apt_dir/refreshed"
  elif [ -f "$apt_dir/refreshed" ]; then
    say "could not refresh the source package lists; using the last ones"
  else
    die "could not read the source package lists (see $cache_root/apt-update.log)"
  fi
  refreshed=yes
}
if [ -z "$(find "$apt_dir/refreshed" -mmin -360 2>/dev/null)" ]; then
  refresh_lists
fi

declare -A version
# The versions apt would fetch, read from the .dsc names it prints.
resolve_versions() {
  local uris name dsc
  uris=$(apt-get "${apt_opts[@]}" -qq --print-uris source "${sources_wanted[@]}" 2>"$cache_root/apt-resolve.log") \
    || die "could not resolve the source packages (see $cache_root/apt-resolve.log)"
  for name in "${sources_wanted[@]}"; do
    dsc=$(awk '{print $2}' <<<"$uris" | grep "^${name}_.*\.dsc\$" | head -n1) || true
    [ -n "$dsc" ] || die "no source package $name in the lists"
    dsc=${dsc%.dsc}
    version[$name]=${dsc#"${name}"_}
  done
}

key_input() {
  for name in "${sources_wanted[@]}"; do
    echo "$name ${version[$name]}"
  done
  echo "googletest $(dpkg-query -W -f='${Version}' googletest)"
  echo "libz-mingw-w64-dev $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
  echo "mingw-w64-x86-64-dev $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
  echo "compiler $("$cxx" --version | head -n1)"
  echo "autotools $(dpkg-query -W -f='${Version} ' autoconf automake libtool)"
  sha256sum <"$script_path"
}

resolve_versions
key=$(key_input | sha256sum | cut -c1-16)
if [ ! -f "$cache_root/$key/.complete" ] && [ "$refreshed" = no ]; then
  refresh_lists
  resolve_versions
  key=$(key_input | sha256sum | cut -c1-16)
fi
prefix=$cache_root/$key

if [ -f "$prefix/.complete" ]; then
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

say "building into $prefix (a few minutes; logs in $cache_root/logs/$key)"
started=$(date +%s)
work=$cache_root/work/$key
stage=$prefix.partial
logs=$cache_root/logs/$key
rm -rf "$work" "$stage" "$logs"
mkdir -p "$work" "$stage/include" "$stage/lib" "$logs" "$cache_root/sources"

# Runs a build step with its output in a log; shows the log's tail on failure.
step() {
  local name=$1
  shift
  if ! "$@" >>"$logs/$name.log" 2>&1; then
    tail -n 40 "$logs/$name.log" >&2
    die "$name failed (full log: $logs/$name.log)"
  fi
}

fetch() {
  local name=$1 suite
  local dsc=$cache_root/sources/${name}_${version[$name]}.dsc
  # When two suites list the same version, apt may pick the one whose pool lacks
  # the files (libsodium's point-release update is listed under security too):
  # then each suite in turn, until the version's .dsc is there.
  (cd "$cache_root/sources" && apt-get "${apt_opts[@]}" -qq source --download-only "$name=${version[$name]}") ||
    for suite in bookworm bookworm-updates bookworm-security; do
      (cd "$cache_root/sources" && apt-get "${apt_opts[@]}" -qq source --download-only "$name/$suite") || true
      [ ! -f "$dsc" ] || break
    done
  [ -f "$dsc" ] || { echo "no source package ${name}_${version[$name]} could be downloaded"; return 1; }
  # apt checked the files against the signed index; dpkg-source applies Debian's patches.
  dpkg-source -x "$dsc" "$work/$name"
}

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $stage)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

cmake_build() {
  local name=$1 src=$2
  shift 2
  step "$name" cmake -S "$src" -B "$work/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  step "$name" cmake --build "$work/build-$name" -j "$jobs"
  step "$name" cmake --install "$work/build-$name"
}

for name in "${sources_wanted[@]}"; do
  step fetch fetch "$name"
done

# Header-only libraries, laid out as Debian's -dev packages lay them.
mkdir -p "$stage/include/stb"
cp "$work/libstb/"*.h "$stage/include/stb/"
cp -r "$work/nlohmann-json3/include/nlohmann" "$stage/include/"

# stb's implementations in one translation unit, as libstb.a.
cat >"$work/stb_impl.c" <<'EOF'
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb_rect_pack.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
EOF
step stb "$cc" -O2 -I"$stage/include/stb" -c "$work/stb_impl.c" -o "$work/stb_impl.o"
step stb "$host-ar" rcs "$stage/lib/libstb.a" "$work/stb_impl.o"

cmake_build glfw "$work/glfw3" \
  -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF

# imgui has no build system that serves MinGW: the core and the backends in one
# static library, built as Debian builds it (stb's code comes from libstb). The
# OpenGL2 backend draws where the driver offers no OpenGL 3 context.
imgui_src=$work/imgui
imgui_sources=(imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp
  misc/cpp/imgui_stdlib.cpp backends/imgui_impl_glfw.cpp backends/imgui_impl_opengl3.cpp
  backends/imgui_impl_opengl2.cpp)
imgui_objects=()
mkdir -p "$work/build-imgui"
for source in "${imgui_sources[@]}"; do
  object=$work/build-imgui/$(basename "${source%.cpp}").o
  step imgui "$cxx" -O2 -DNDEBUG -I"$imgui_src" -I"$stage/include" \
    -DIMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION '-DIMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>' \
    -DIMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION '-DIMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>' \
    -c "$imgui_src/$source" -o "$object" &
  imgui_objects+=("$object")
  # two compilers at a time
  if [ $(( ${#imgui_objects[@]} % jobs )) -eq 0 ]; then wait; fi
done
wait
for object in "${imgui_objects[@]}"; do
  [ -f "$object" ] || die "imgui failed (log: $logs/imgui.log)"
done
step imgui "$host-ar" rcs "$stage/lib/libimgui.a" "${imgui_objects[@]}"
mkdir -p "$stage/include/imgui/backends"
cp "$imgui_src/"*.h "$imgui_src/misc/cpp/imgui_stdlib.h" "$stage/include/imgui/"
cp "$imgui_src/backends/"*.h "$stage/include/imgui/backends/"

# The static libz.a: left to itself CMake picks the import library of the DLL.
zlib=(-DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include)
cmake_build libzip "$work/libzip" "${zlib[@]}" \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# Schannel, HTTP only; no CA path of the build host baked into the library.
cmake_build curl "$work/curl" \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_LDAP=ON

# Ed25519 and BLAKE2b for the download manifest's signature; libsodium builds
# with its own autotools scripts, static only. Debian's source is the tagged tree
# without a configure script: made here as Debian's build makes it (autoreconf).
(cd "$work/libsodium" && step libsodium autoreconf -fi)
mkdir -p "$work/build-libsodium"
(cd "$work/build-libsodium" \
  && step libsodium "$work/libsodium/configure" --host="$host" --prefix="$stage" --libdir="$stage/lib" \
    --disable-shared --enable-static CC="$cc" CFLAGS="-O2" \
  && step libsodium make -j "$jobs" \
  && step libsodium make install)

cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# pkg-config files and curl-config name the staging path and nothing reads them.
rm -rf "$stage/lib/pkgconfig" "$stage/bin"
for name in "${sources_wanted[@]}"; do
  echo "$name ${version[$name]}"
done >"$stage/versions.txt"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
rm -rf "$work"
say "built in $(( $(date +%s) - started )) s"
echo "$prefix"
