# Builds one layering probe and judges the result.
#   -D BUILD_DIR=...  -D TARGET=...  -D HEADER=...  -D EXPECT=builds|refused
#   -D PROBE_SOURCE=...  -D BARRIER=...
# "refused" passes only when the compile stopped at the probe's include of
# HEADER: either the header was not found, or the sound header barrier
# stopped it. A probe that fails for any other reason does not pass.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} should be reachable from ${TARGET}, but the probe did not build:\n${output}")
  endif()
  message(STATUS "${TARGET}: ${HEADER} builds, as it should")
  return()
endif()

if(result EQUAL 0)
  message(FATAL_ERROR "${HEADER} should be out of reach for ${TARGET}, but the probe built:\n${output}")
endif()
string(REPLACE "\n" ";" lines "${output}")
foreach(line IN LISTS lines)
  # GCC: "FILE:LINE:COL: fatal error: HEADER: No such file or directory"
  # clang: "FILE:LINE:COL: fatal error: 'HEADER' file not found"
  # barrier: "BARRIER/HEADER:1:2: error: #error ..."
  string(FIND "${line}" "${PROBE_SOURCE}:" at_probe)
  string(FIND "${line}" "${BARRIER}/${HEADER}:" at_barrier)
  string(FIND "${line}" "error" is_error)
  string(FIND "${line}" "${HEADER}" names_header)
  if(is_error GREATER -1 AND names_header GREATER -1 AND (at_probe EQUAL 0 OR at_barrier EQUAL 0))
    message(STATUS "${TARGET}: ${HEADER} refused, as it should:\n${line}")
    return()
  endif()
endforeach()
message(FATAL_ERROR "The probe ${TARGET} failed, but not at its include of ${HEADER}:\n${output}")
