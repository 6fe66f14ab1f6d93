# Turns a file into a C++ byte array at build time: the program carries its
# fonts, logo and CA roots inside the executable.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# quarn_embed(<target> <symbol> <file>) adds a generated source that defines
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
function(quarn_embed target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/embed.py ${symbol} ${file} ${out}
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/scripts/embed.py
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
