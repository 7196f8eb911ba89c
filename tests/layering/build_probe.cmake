# Builds every layering probe in one run of the build tool and judges each.
#   -D BUILD_DIR=...  -D CASES=FILE  -D BARRIER=...  -D GENERATOR=...
# FILE holds one case a line: TARGET|HEADER|EXPECT|SOURCE|OBJECT, EXPECT
# being "builds" or "refused". A "builds" probe passes when its object was
# made. A "refused" probe passes only when no object was made and the
# compile stopped at the probe's include of HEADER: either the header was
# not found, or the sound header barrier stopped it. A probe that fails for
# any other reason does not pass.
file(STRINGS ${CASES} cases)
set(targets)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 target)
  list(GET fields 4 object)
  list(APPEND targets ${target})
  # Built afresh each time: an object left from an earlier run proves nothing.
  file(REMOVE ${object})
endforeach()

# One target after the other (no parallel jobs), so the output of each
# compile follows the line that names it; keep going past the refusals.
if(GENERATOR MATCHES "Ninja")
  set(keep_going -k 0)
else()
  set(keep_going -k)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_COMMAND} --build ${BUILD_DIR} -j 1 --target ${targets} -- ${keep_going}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

# Every line of the output goes to the probe last named before it.
string(REPLACE ";" "," output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(current "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "layering_probe_[A-Za-z0-9_]+[.]dir" named "${line}")
  if(named)
    string(REGEX REPLACE "[.]dir$" "" current "${named}")
  endif()
  if(current)
    string(APPEND "log_${current}" "${line}\n")
  endif()
endforeach()

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 target)
  list(GET fields 1 header)
  list(GET fields 2 expect)
  list(GET fields 3 source)
  list(GET fields 4 object)
  set(log "${log_${target}}")
  if(expect STREQUAL "builds")
    if(EXISTS ${object})
      message(STATUS "${target}: ${header} builds, as it should")
    else()
      message(SEND_ERROR "${header} should be reachable from ${target}, but the probe did not build:\n${log}")
      math(EXPR failures "${failures} + 1")
    endif()
    continue()
  endif()
  if(EXISTS ${object})
    message(SEND_ERROR "${header} should be out of reach for ${target}, but the probe built:\n${log}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  set(refused "")
  string(REPLACE "\n" ";" probe_lines "${log}")
  foreach(line IN LISTS probe_lines)
    # GCC: "FILE:LINE:COL: fatal error: HEADER: No such file or directory"
    # clang: "FILE:LINE:COL: fatal error: 'HEADER' file not found"
    # barrier: "BARRIER/HEADER:1:2: error: #error ..."
    string(FIND "${line}" "${source}:" at_probe)
    string(FIND "${line}" "${BARRIER}/${header}:" at_barrier)
    string(FIND "${line}" "error" is_error)
    string(FIND "${line}" "${header}" names_header)
    if(is_error GREATER -1 AND names_header GREATER -1 AND (at_probe EQUAL 0 OR at_barrier EQUAL 0))
      set(refused "${line}")
      break()
    endif()
  endforeach()
  if(refused)
    message(STATUS "${target}: ${header} refused, as it should:\n${refused}")
  else()
    message(SEND_ERROR "The probe ${target} failed, but not at its include of ${header}:\n${log}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
list(LENGTH cases all)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${all} layering probes did not hold")
endif()
message(STATUS "All ${all} layering probes hold")
