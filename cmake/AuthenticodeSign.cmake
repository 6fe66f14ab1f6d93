# Signs a Windows executable in place with osslsigncode and verifies the result:
#   cmake -DOSSLSIGNCODE=... -DEXE=... -DCERT=... -DKEY=... [-DROOTS=...] [-DTIMESTAMP_URL=...]
#         -P AuthenticodeSign.cmake
# On any failure the executable is removed, so that an unsigned or badly signed
# copy can never pass for the signed one; the next build links and signs again.

function(fail message)
  file(REMOVE "${EXE}" "${EXE}.signed")
  message(FATAL_ERROR "${message}")
endfunction()

set(sign_args sign -certs "${CERT}" -key "${KEY}" -h sha256 -n "Quarn Setup")
if(TIMESTAMP_URL)
  list(APPEND sign_args -ts "${TIMESTAMP_URL}")
endif()
file(REMOVE "${EXE}.signed")
execute_process(COMMAND "${OSSLSIGNCODE}" ${sign_args} -in "${EXE}" -out "${EXE}.signed"
  RESULT_VARIABLE signed OUTPUT_VARIABLE sign_output ERROR_VARIABLE sign_output)
if(NOT signed EQUAL 0)
  fail("could not sign ${EXE}:\n${sign_output}")
endif()

# The digest over the image and the chain from the signer to the roots.
set(verify_args verify -in "${EXE}.signed")
if(ROOTS)
  list(APPEND verify_args -CAfile "${ROOTS}")
endif()
execute_process(COMMAND "${OSSLSIGNCODE}" ${verify_args}
  RESULT_VARIABLE verified OUTPUT_VARIABLE verify_output ERROR_VARIABLE verify_output)
if(NOT verified EQUAL 0)
  fail("the signature of ${EXE} does not verify:\n${verify_output}")
endif()

file(RENAME "${EXE}.signed" "${EXE}")
message(STATUS "${EXE}: signed and verified")
