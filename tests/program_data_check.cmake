# Fails when PROGRAM carries more than LIMIT bytes of data in its file: the sections that are
# loaded from the file and are not code (.data, .rodata, .rdata, relocations, unwind tables, ...),
# as GNU objdump lists them. State that starts as zeros lives in .bss (ELF) or in a section
# without file contents (PE), which takes no room in the file and is not counted. A
# constant-initialised object with a single byte that is not zero goes whole into .data instead:
# the split state's 24 MB once went into mescomp2's file through one member's non-zero default.
#
#   cmake -DOBJDUMP=objdump -DPROGRAM=bin/mescomp2 -DLIMIT=1048576 -P program_data_check.cmake
foreach(variable OBJDUMP PROGRAM LIMIT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "program_data_check.cmake: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -h "${PROGRAM}" OUTPUT_VARIABLE listing
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h ${PROGRAM} failed (${result}): ${errors}")
endif()

# Every section takes two lines: "Idx Name Size VMA LMA File-off Algn", then its flags.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(name "")
set(sections 0)
set(total 0)
set(counted "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+ +([^ ]+) +([0-9a-fA-F]+) ")
    set(name "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_2}")
    math(EXPR sections "${sections} + 1")
  elseif(NOT name STREQUAL "" AND line MATCHES "^ +[A-Z]")
    if(line MATCHES "CONTENTS" AND line MATCHES "LOAD" AND NOT line MATCHES "CODE")
      math(EXPR bytes "0x${size}")
      math(EXPR total "${total} + ${bytes}")
      if(bytes GREATER_EQUAL 4096)
        string(APPEND counted "\n  ${name}: ${bytes} bytes")
      endif()
    endif()
    set(name "")
  endif()
endforeach()

if(sections EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h ${PROGRAM} listed no sections:\n${listing}")
endif()
if(total GREATER LIMIT)
  message(FATAL_ERROR "${PROGRAM} carries ${total} bytes of data in its file, more than the "
                      "${LIMIT} allowed; the sections of 4096 bytes or more:${counted}\n"
                      "A large object in .data is usually constant-initialised state that was "
                      "meant to be all zero bytes (it would then live in .bss) but has a member "
                      "whose default value is not zero.")
endif()
message(STATUS "${PROGRAM}: ${total} bytes of data in the file (at most ${LIMIT})${counted}")
