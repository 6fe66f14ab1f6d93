# The Windows lane's dependencies: static libraries in the prefix that
# scripts/deps-windows.sh built (cmake/mingw-w64.cmake passes it on), under the
# same target names as the Linux lane. Everything links statically, so the
# programs import only DLLs that come with Windows.

if(NOT QUARN_WINDOWS_DEPS OR NOT EXISTS ${QUARN_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "QUARN_WINDOWS_DEPS must name the prefix that scripts/deps-windows.sh prints: "
    "QUARN_WINDOWS_DEPS=$(bash scripts/deps-windows.sh | tail -n1) cmake --preset windows "
    "(scripts/windows-lane.sh does this)")
endif()
if(QUARN_SANITIZE)
  message(FATAL_ERROR "the sanitizers are a Linux lane feature")
endif()

set(deps_prefix ${QUARN_WINDOWS_DEPS})
# A new prefix (new versions): forget where the packages were found before.
if(NOT "${QUARN_WINDOWS_DEPS}" STREQUAL "${QUARN_WINDOWS_DEPS_FOUND}")
  foreach(package_dir glfw3_DIR CURL_DIR libzip_DIR GTest_DIR)
    unset(${package_dir} CACHE)
  endforeach()
  set(QUARN_WINDOWS_DEPS_FOUND ${QUARN_WINDOWS_DEPS} CACHE INTERNAL "prefix the packages were found in")
endif()
set(deps_include ${deps_prefix}/include)

# libstdc++, libgcc and winpthread too, not only our libraries.
add_link_options(-static)
# The same sources give the same executable wherever they were checked out and
# built: no source or build folder in what the compiler writes (file names of
# assertions, debug information).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
# Every program already links Windows' usual libraries (kernel32, user32,
# shell32, ole32, advapi32, ...); the platform layer also calls into ntdll.
# delayimp holds the helper that loads a delay-loaded DLL on its first call.
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_LIBRARIES "${CMAKE_${lang}_STANDARD_LIBRARIES} -lntdll -ldelayimp")
endforeach()

# Windows looks for a DLL that is not a Known DLL in the program's own folder
# first, and a setup program runs from Downloads, where anyone's file can lie
# beside it. These are therefore delay-loaded: first looked for after main has
# narrowed the search to the system folder (platform::load_libraries_from_system_folder_only).
# oleacc serves screen readers (src/platform/windows/accessibility.cpp).
# Delay-import libraries of the same names, in a folder searched before the
# toolchain's, turn every -l<name> of ours and of the dependencies into one.
set(quarn_delay_loaded bcrypt crypt32 opengl32 oleacc)
set(quarn_delay_dir ${CMAKE_BINARY_DIR}/delay-load)
file(MAKE_DIRECTORY ${quarn_delay_dir})
foreach(dll IN LISTS quarn_delay_loaded)
  find_library(quarn_import_${dll} NAMES lib${dll}.a REQUIRED NO_CACHE)
  set(delay_lib ${quarn_delay_dir}/lib${dll}.a)
  if(NOT EXISTS ${delay_lib} OR ${quarn_import_${dll}} IS_NEWER_THAN ${delay_lib}
      OR ${CMAKE_CURRENT_LIST_FILE} IS_NEWER_THAN ${delay_lib})
    execute_process(COMMAND ${CMAKE_NM} --defined-only ${quarn_import_${dll}}
      OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL " I __imp_[^\n]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE " I __imp_" "")
    list(REMOVE_DUPLICATES imports)
    list(JOIN imports "\n" exports)
    file(WRITE ${quarn_delay_dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
    # dlltool names the members and symbols of the library after its output path
    # and temporary prefix: both relative, so the executable does not depend on
    # where it was built.
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${dll}.def --dllname ${dll}.dll
      --output-delaylib lib${dll}.a --temp-prefix ${dll} --deterministic-libraries
      WORKING_DIRECTORY ${quarn_delay_dir} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
# Given relative to the build folder, where Ninja runs every link: GNU ld orders
# the import tables by the path of the library each import came from, so an
# absolute path would make the executable depend on where it was built.
if(NOT CMAKE_GENERATOR MATCHES "Ninja")
  message(FATAL_ERROR "the Windows lane builds with Ninja (-G Ninja)")
endif()
file(RELATIVE_PATH quarn_delay_link_dir ${CMAKE_BINARY_DIR} ${quarn_delay_dir})
add_link_options(-L${quarn_delay_link_dir})

find_package(glfw3 REQUIRED CONFIG)
set_property(TARGET glfw APPEND PROPERTY INTERFACE_LINK_LIBRARIES gdi32)
add_library(deps::glfw ALIAS glfw)

# Windows' GL/gl.h stops at OpenGL 1.1; Mesa's pulls in glext.h, so this
# makes the later constants (GL_CLAMP_TO_EDGE, ...) visible on both lanes.
# Functions past 1.1 still have to be loaded at run time.
add_library(deps::opengl INTERFACE IMPORTED)
set_target_properties(deps::opengl PROPERTIES
  INTERFACE_LINK_LIBRARIES "opengl32;gdi32"
  INTERFACE_COMPILE_DEFINITIONS GLFW_INCLUDE_GLEXT)

add_library(deps::stb STATIC IMPORTED)
set_target_properties(deps::stb PROPERTIES
  IMPORTED_LOCATION ${deps_prefix}/lib/libstb.a
  INTERFACE_INCLUDE_DIRECTORIES "${deps_include}/stb;${deps_include}")

# Core and the GLFW, OpenGL3 and OpenGL2 backends in one library; the include directories
# are laid out as Debian's libimgui-dev lays them.
add_library(deps::imgui STATIC IMPORTED)
set_target_properties(deps::imgui PROPERTIES
  IMPORTED_LOCATION ${deps_prefix}/lib/libimgui.a
  INTERFACE_INCLUDE_DIRECTORIES "${deps_include}/imgui;${deps_include}/imgui/backends"
  INTERFACE_LINK_LIBRARIES "deps::stb;glfw;deps::opengl;imm32;user32")

find_package(CURL REQUIRED CONFIG)
add_library(deps::curl INTERFACE IMPORTED)
set_property(TARGET deps::curl PROPERTY INTERFACE_LINK_LIBRARIES
  CURL::libcurl ws2_32 crypt32 secur32 bcrypt advapi32 winmm)

# libzip's package config names ZLIB::ZLIB without finding it; the static
# libz.a, or the program would need zlib1.dll.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package(ZLIB REQUIRED)
find_package(libzip REQUIRED CONFIG)
add_library(deps::zip ALIAS libzip::zip)

add_library(deps::json INTERFACE IMPORTED)
set_property(TARGET deps::json PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${deps_include})

add_library(deps::crypto INTERFACE IMPORTED)
set_property(TARGET deps::crypto PROPERTY INTERFACE_LINK_LIBRARIES bcrypt)

# Static: without SODIUM_STATIC the headers would ask for libsodium's DLL.
add_library(deps::sodium STATIC IMPORTED)
set_target_properties(deps::sodium PROPERTIES
  IMPORTED_LOCATION ${deps_prefix}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${deps_include}
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES advapi32)

if(QUARN_BUILD_TESTS)
  find_package(GTest REQUIRED CONFIG)
endif()
