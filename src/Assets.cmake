# Fonts, the header logo and the trusted CA roots travel inside the executable.
set(QUARN_PROPORTIONAL_FONT /usr/share/fonts/opentype/inter/Inter-Regular.otf CACHE FILEPATH "Proportional face")
set(QUARN_MONOSPACE_FONT /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf CACHE FILEPATH "Monospace face")
set(QUARN_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH "Trusted root certificates (PEM)")

quarn_embed(quarn_core embedded_proportional_font ${QUARN_PROPORTIONAL_FONT})
quarn_embed(quarn_core embedded_monospace_font ${QUARN_MONOSPACE_FONT})
quarn_embed(quarn_core embedded_logo_png ${PROJECT_SOURCE_DIR}/assets/logo.png)
quarn_embed(quarn_core embedded_ca_bundle ${QUARN_CA_BUNDLE})
