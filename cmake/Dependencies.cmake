# Every dependency, under one set of target names used by both lanes:
#   deps::glfw deps::opengl deps::imgui (core + GLFW, OpenGL3 and OpenGL2 backends)
#   deps::stb deps::curl deps::zip deps::json deps::crypto deps::sodium
#   deps::fontconfig (Linux only: the stand-in's system fonts)
#   GTest::gtest GTest::gmock (tests only)
# Linux: Debian's -dev packages. Windows: the static libraries that
# scripts/deps-windows.sh builds from Debian's source packages.

find_package(Threads REQUIRED)

if(WIN32)
  include(DependenciesWindows)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(OpenGL REQUIRED)
find_package(glfw3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
# pkg-config rather than libzip's CMake package, which insists on its command-line tools.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(deps::glfw ALIAS glfw)
add_library(deps::opengl ALIAS OpenGL::GL)
add_library(deps::stb ALIAS PkgConfig::STB)
add_library(deps::curl ALIAS CURL::libcurl)
add_library(deps::zip ALIAS PkgConfig::LIBZIP)
add_library(deps::json ALIAS nlohmann_json::nlohmann_json)
add_library(deps::crypto ALIAS OpenSSL::Crypto)
add_library(deps::fontconfig ALIAS PkgConfig::FONTCONFIG)
add_library(deps::sodium ALIAS PkgConfig::SODIUM)

# Debian ships the backends as sources only; they are compiled into our build.
set(IMGUI_BACKENDS_DIR /usr/share/doc/libimgui-dev/examples/backends)
add_library(imgui_backends STATIC
  ${IMGUI_BACKENDS_DIR}/imgui_impl_glfw.cpp
  ${IMGUI_BACKENDS_DIR}/imgui_impl_opengl3.cpp
  ${IMGUI_BACKENDS_DIR}/imgui_impl_opengl2.cpp)
target_include_directories(imgui_backends SYSTEM PUBLIC ${IMGUI_INCLUDEDIR} ${IMGUI_INCLUDEDIR}/backends)
target_link_libraries(imgui_backends PUBLIC PkgConfig::IMGUI PkgConfig::STB glfw OpenGL::GL ${CMAKE_DL_LIBS})
add_library(deps::imgui ALIAS imgui_backends)

if(QUARN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
