# cmake -DHANDSET=PROGRAM [-DEMULATOR=RUNNER] -DVERSION=V -DOUT=FILE -P manpage.cmake:
# the manual page handset(1), made from the program's own --help at build
# time, so the page and the options can never disagree.
execute_process(COMMAND ${EMULATOR} ${HANDSET} --help OUTPUT_VARIABLE help RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "manpage: ${HANDSET} --help failed (${status}): ${errors}")
endif()
# roff: a backslash is written \e, a line that starts with a dot or a quote
# would be a request, so it is guarded with \&.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n+$" "" help "${help}")
string(REGEX MATCH "^[^\n]*" first "${help}")
file(WRITE ${OUT}
".TH HANDSET 1 \"\" \"handset ${VERSION}\" \"User Commands\"
.SH NAME
handset \\- run applet modules on a simulated handset, in a window or headless
.SH SYNOPSIS
.B handset
.RI [ options ] \" \" subcommand \" ...\"
.SH DESCRIPTION
The text below is the program's own help (\\fBhandset \\-\\-help\\fR).
.PP
.nf
${help}
.fi
.SH SEE ALSO
/usr/share/doc/handset-sdk/sdk.md: building applets in every form, and debugging them.
")
