# Each layer's library compiles against its include folder (layers/<layer>/ of the build tree):
# an include of its own layer or of one it uses compiles, one up the order or of a lower layer
# it does not name finds no file. Run by ctest:
#   cmake -DCXX=... -DLAYERS=<build>/layers -DGENERATED=<build>/generated -DWORK=... -P ...
set(flags -std=c++20 -fsyntax-only)
file(MAKE_DIRECTORY ${WORK})

# compile(<layer> <header> <expected: ok or refused>)
function(compile layer header expect)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" name)
  set(src ${WORK}/${name}.cpp)
  file(WRITE ${src} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} -I${LAYERS}/${layer} -I${GENERATED} ${src}
                  RESULT_VARIABLE rc ERROR_VARIABLE e)
  if(expect STREQUAL "ok" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${layer} cannot include ${header}, a layer it uses:\n${e}")
  elseif(expect STREQUAL "refused" AND rc EQUAL 0)
    message(FATAL_ERROR "${layer} could include ${header}")
  elseif(expect STREQUAL "refused" AND NOT e MATCHES "No such file")
    message(FATAL_ERROR "${layer} including ${header} failed, but not for want of the file:\n${e}")
  endif()
  message(STATUS "${layer} including ${header}: ${expect}")
endfunction()

compile(platform platform/clock.h ok)
compile(platform screen/surface.h refused)  # up the order
compile(ui screen/surface.h ok)
compile(ui link/packet.h refused)           # up the order
compile(records platform/clock.h ok)
compile(records screen/surface.h refused)   # below it, but not a layer it uses
compile(link screen/surface.h ok)           # through ui, whose headers include it
compile(records station/options.h refused)
