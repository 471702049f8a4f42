# SPDX-License-Identifier: MIT
# Checks the example of pasori(3):
#   - the program under "Program source" in PAGE, with its roff escapes
#     undone, is SOURCE exactly;
#   - PROGRAM, built from SOURCE, lists CARD as EXPECTED says, with status 0
#     and nothing on standard error.
#
#   cmake -DPAGE=... -DSOURCE=... -DPROGRAM=... -DCARD=... -DEXPECTED=...
#         -P check_manual_example.cmake
file(READ "${PAGE}" page)
set(start_mark ".SS Program source\n.EX\n")
string(FIND "${page}" "${start_mark}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${PAGE}: no \"Program source\" section with .EX")
endif()
string(LENGTH "${start_mark}" mark_length)
math(EXPR start "${start} + ${mark_length}")
string(SUBSTRING "${page}" ${start} -1 shown)
string(FIND "${shown}" "\n.EE\n" end)
if(end EQUAL -1)
  message(FATAL_ERROR "${PAGE}: the program source has no .EE")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${shown}" 0 ${end} shown)
# The escapes the page uses in the program: \(aq for ', \- for -, \& before
# a leading dot, and \e for a backslash, undone last.
string(REPLACE "\\(aq" "'" shown "${shown}")
string(REPLACE "\\-" "-" shown "${shown}")
string(REPLACE "\\&" "" shown "${shown}")
string(REPLACE "\\e" "\\" shown "${shown}")
file(READ "${SOURCE}" source)
if(NOT shown STREQUAL source)
  message(FATAL_ERROR "${PAGE} shows a program other than ${SOURCE}:\n"
                      "--- page\n${shown}--- file\n${source}")
endif()

execute_process(COMMAND "${PROGRAM}" "${CARD}" RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(READ "${EXPECTED}" expected)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR
   NOT output STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} ${CARD}: status ${status}\n"
                      "--- standard error\n${errors}"
                      "--- standard output\n${output}"
                      "--- expected\n${expected}")
endif()
