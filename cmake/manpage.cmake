# cmake -DKUOTA=program -DHELP2MAN=help2man -DOUT=kuota.1 -DNAME="what it is" -P manpage.cmake
#
# Writes the manual page of kuota with help2man: the program's --help and --version, a
# COMMANDS section with the help page of each command that `kuota help` lists, and the
# examples and exit statuses of `kuota help` as sections of their own (the exit statuses, the
# same for every command, once), so that the page says what the program says.
foreach(var KUOTA HELP2MAN OUT NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage.cmake: ${var} is not set")
  endif()
endforeach()

function(run_kuota out)
  execute_process(COMMAND ${KUOTA} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "kuota ${ARGN} failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text shown as it stands in roff: backslashes escaped, no line taken for a request.
function(roff_literal out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The block of `text` that starts with the line "title:", up to the next blank line.
function(help_block out text title)
  string(FIND "${text}" "\n${title}:\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "kuota help has no ${title}")
  endif()
  string(LENGTH "\n${title}:\n" skip)
  math(EXPR at "${at} + ${skip}")
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} rest)
  set(${out} "${rest}" PARENT_SCOPE)
endfunction()

run_kuota(top help)
help_block(listing "${top}" Commands)
string(REGEX MATCHALL "(^|\n)  [a-z]+" names "${listing}")

set(include "[COMMANDS]\n")
foreach(name ${names})
  string(STRIP "${name}" name)
  run_kuota(page help ${name})
  string(FIND "${page}" "\nExit status:\n" cut)
  if(cut GREATER 0)
    string(SUBSTRING "${page}" 0 ${cut} page)
  endif()
  roff_literal(page "${page}")
  string(APPEND include ".SS \"kuota ${name}\"\n.nf\n${page}\n.fi\n")
endforeach()
help_block(examples "${top}" Examples)
roff_literal(examples "${examples}")
string(APPEND include "[=EXAMPLES]\n.nf\n${examples}\n.fi\n")
help_block(statuses "${top}\n" "Exit status")
roff_literal(statuses "${statuses}")
string(APPEND include "[EXIT STATUS]\n.nf\n${statuses}\n.fi\n")
file(WRITE ${OUT}.include "${include}")

execute_process(COMMAND ${HELP2MAN} --no-info --section=1 "--name=${NAME}"
                        --include=${OUT}.include --output=${OUT} ${KUOTA}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed (${rc})")
endif()
