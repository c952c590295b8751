# The step tables refuse to compile when a row loses its work function or a row whose flag
# the result window shows is left out. Each case takes the real table's source, makes the one
# edit, and runs the compiler on it: the edit must fail with the table's own message, and the
# source as it stands must compile. Run by ctest: cmake -DCXX=... -DSRC=... -DINCLUDES=...
# -DWORK=... -P step_tables_compile.cmake
separate_arguments(include_list UNIX_COMMAND "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Wno-unused-parameter
    -Wno-unused-function)
foreach(dir ${include_list})
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY ${WORK})

# compile(<name> <source file> <text to remove> <message expected, or "" for success>)
function(compile name file cut expect)
  file(READ ${SRC}/${file} text)
  if(NOT cut STREQUAL "")
    string(FIND "${text}" "${cut}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${name}: '${cut}' is no longer in ${file}: the case needs updating")
    endif()
    string(REPLACE "${cut}" "" text "${text}")
  endif()
  string(REPLACE "#pragma once" "" text "${text}") # a header is compiled as a file of its own
  set(out ${WORK}/${name}.cpp)
  file(WRITE ${out} "${text}")
  execute_process(COMMAND ${CXX} ${flags} ${out} RESULT_VARIABLE rc OUTPUT_VARIABLE o
                  ERROR_VARIABLE e)
  if(expect STREQUAL "")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: ${file} as it stands does not compile:\n${e}")
    endif()
  elseif(rc EQUAL 0)
    message(FATAL_ERROR "${name}: compiled, though ${file} lost '${cut}'")
  elseif(NOT e MATCHES "${expect}")
    message(FATAL_ERROR "${name}: failed, but not with '${expect}':\n${e}")
  else()
    message(STATUS "${name}: refused as it should be")
  endif()
endfunction()

# compile_with(<name> <source file> <header> <text to remove from the header> <message>): the
# source compiled as it stands against a copy of the header that lost the text (the copy is
# found first), for the rows that a shared header makes for both tables.
function(compile_with name file header cut expect)
  file(READ ${SRC}/${header} text)
  string(FIND "${text}" "${cut}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${name}: '${cut}' is no longer in ${header}: the case needs updating")
  endif()
  string(REPLACE "${cut}" "" text "${text}")
  file(WRITE ${WORK}/${name}/${header} "${text}")
  execute_process(COMMAND ${CXX} -I${WORK}/${name} ${flags} ${SRC}/${file} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${name}: compiled, though ${header} lost '${cut}'")
  elseif(NOT e MATCHES "${expect}")
    message(FATAL_ERROR "${name}: failed, but not with '${expect}':\n${e}")
  else()
    message(STATUS "${name}: refused as it should be")
  endif()
endfunction()

compile(board_as_is procedures/board_test_steps.cpp "" "")
compile(board_row_without_work procedures/board_test_steps.cpp "     .work = version_read,\n"
        "every step has its work function")
compile(board_row_left_out procedures/board_test_steps.cpp
        "    {.name = \"clock write\",
     .flag = WRT_RTC,
     .work = clock_write,
     .fail = {.text = \"FAIL.. Write RTC setting to handset \", .wait = BoxWait::YES},
     .pause_ms = 300},\n"
        "every result flag is set by a step")
compile(battery_as_is procedures/battery_cal.cpp "" "")
compile_with(battery_row_without_work procedures/battery_cal.cpp procedures/battery_steps.h
             "         .work = [](Run &r) { return store_battery_block(r.downlinkdata, r.wrt_batt); },\n"
             "every step has its work function")
compile_with(board_reading_left_out procedures/board_test_steps.cpp procedures/battery_steps.h
             "        reading_step<Run, part, READING_FULL>(),\n"
             "every result flag is set by a step")
compile_with(battery_row_left_out procedures/battery_cal.cpp procedures/battery_steps.h
             "        {.name = \"analog initialisation\",
         .flag = part.init_flag,
         .work = [](Run &r) { return initialize_analog(r.downlinkdata); },
         .fail = {.text = \"FAIL.. initialize analog command to handset \"},
         .pause_ms = 300},\n"
             "every result flag is set by a step")
compile(board_flags_as_is procedures/board_test.h "" "")
compile(board_flag_left_out procedures/board_test.h
        "    {.flag = CAL_SAVE, .name = \"cal_save\"},\n" "BOARD_FLAGS\\[i\\].flag == i")
