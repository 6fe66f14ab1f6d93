# Fonts, the header logo and the trusted CA roots travel inside the executable.
set(QUARN_PROPORTIONAL_FONT /usr/share/fonts/opentype/inter/Inter-Regular.otf CACHE FILEPATH "Proportional face")
set(QUARN_MONOSPACE_FONT /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf CACHE FILEPATH "Monospace face")
# The trusted roots are the Mozilla CA list from Debian's ca-certificates package,
# one file a root, never the build machine's bundle with its local additions.
# QUARN_TRUSTED_ROOTS replaces them with one PEM file (the demo server's own CA).
set(QUARN_MOZILLA_ROOTS_DIR /usr/share/ca-certificates/mozilla CACHE PATH "The Mozilla CA list, one PEM file a root")
set(QUARN_TRUSTED_ROOTS "" CACHE FILEPATH "Root certificates (PEM) trusted in place of the Mozilla list")
# The setting that named the build machine's bundle is gone; a build folder may still hold it.
unset(QUARN_CA_BUNDLE CACHE)

quarn_embed(quarn_core embedded_proportional_font ${QUARN_PROPORTIONAL_FONT})
quarn_embed(quarn_core embedded_monospace_font ${QUARN_MONOSPACE_FONT})
quarn_embed(quarn_core embedded_logo_png ${PROJECT_SOURCE_DIR}/assets/logo.png)
if(QUARN_TRUSTED_ROOTS)
  quarn_embed(quarn_core embedded_ca_bundle ${QUARN_TRUSTED_ROOTS})
else()
  file(GLOB quarn_mozilla_roots CONFIGURE_DEPENDS ${QUARN_MOZILLA_ROOTS_DIR}/*.crt)
  if(NOT quarn_mozilla_roots)
    message(FATAL_ERROR "No root certificates in ${QUARN_MOZILLA_ROOTS_DIR}: install Debian's ca-certificates "
      "(scripts/deps-linux.sh) or set QUARN_MOZILLA_ROOTS_DIR")
  endif()
  set(quarn_roots_pem ${CMAKE_CURRENT_BINARY_DIR}/generated/mozilla-roots.pem)
  add_custom_command(
    OUTPUT ${quarn_roots_pem}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/mozilla-roots.py ${QUARN_MOZILLA_ROOTS_DIR}
            ${quarn_roots_pem}
    DEPENDS ${quarn_mozilla_roots} ${PROJECT_SOURCE_DIR}/scripts/mozilla-roots.py
    COMMENT "Collecting the Mozilla root certificates"
    VERBATIM)
  quarn_embed(quarn_core embedded_ca_bundle ${quarn_roots_pem})
endif()
