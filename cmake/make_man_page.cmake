# Writes the psreader(1) man page from the tool's own help, so the page
# lists every command the tool was built with and says what each one's
# --help says, and cannot fall behind it. Run at build time:
#     cmake -DTOOL=path/to/psreader -DVERSION=0.1.0 -DDATE=2026-12-31 -DOUT=psreader.1 -P make_man_page.cmake
foreach(var TOOL VERSION DATE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_man_page.cmake needs -D${var}=...")
  endif()
endforeach()

function(run_help out_var)
  execute_process(COMMAND ${TOOL} ${ARGN} --help
    OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed: ${result}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Text for roff: backslashes and minus signs escaped, and no line may start
# with a control character.
function(roff_escape out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

run_help(overview)
# The command names: the lines under "commands:" in the overview, each a
# name and its summary.
string(REGEX MATCH "\ncommands:\n(  [^\n]*\n)+" command_block "${overview}")
string(REGEX MATCHALL "\n  [a-z0-9]+ " command_lines "${command_block}")
set(commands "")
foreach(line ${command_lines})
  string(STRIP "${line}" name)
  list(APPEND commands ${name})
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no commands found in the output of ${TOOL} --help")
endif()

roff_escape(overview_roff "${overview}")
set(page ".TH PSREADER 1 \"${DATE}\" \"psreader ${VERSION}\" \"User Commands\"
.SH NAME
psreader \\- inspect, extract and preview MPEG\\-1 and MPEG\\-2 program streams
.SH SYNOPSIS
.B psreader
.I COMMAND FILE
.RI [ OPTIONS ]
.br
.B psreader
.I COMMAND
.B \\-\\-help
.br
.B psreader \\-\\-version
.SH DESCRIPTION
.B psreader
shows what the psreader library makes of a program stream
(.mpg, .vob, VCD, SVCD and DVD files): its tracks and their parameters,
every sample with its time and size, seeks and key frames; it writes the
elementary streams and preview pictures.
The overview that
.B psreader \\-\\-help
prints:
.PP
.nf
${overview_roff}.fi
.SH COMMANDS
")
foreach(command ${commands})
  run_help(help ${command})
  roff_escape(help_roff "${help}")
  string(APPEND page ".SS ${command}\n.nf\n${help_roff}.fi\n")
endforeach()
string(APPEND page ".SH EXIT STATUS
0 on success; 1 when the command failed, with one line on standard error
naming the file and the reason; 2 on a usage error.
.SH SEE ALSO
.BR ffprobe (1),
.BR ffmpeg (1)
.PP
The library's interface is described in
.IR /usr/include/psreader.h .
")
file(WRITE ${OUT} "${page}")
