# Checks the dynamic symbol table of libsubout.so: it defines exactly the
# names in EXPORTS, imports the host's platform functions, and carries its
# SONAME and its dependencies on the two platform libraries.
#   cmake -DLIB=<libsubout.so> -DEXPORTS=<list> -DNM=<nm> -DREADELF=<readelf> -P check_symbols.cmake
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)

foreach(var LIB EXPORTS NM READELF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

# Symbol names of `nm -D` output lines "[address] TYPE name[@version]".
function(dynamic_symbols out)
  execute_process(COMMAND ${NM} -D ${ARGN} ${LIB}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIB}: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "([^ ]+)$")
      string(REGEX REPLACE "@.*" "" name "${CMAKE_MATCH_1}")
      list(APPEND names ${name})
    endif()
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

set(failures "")

file(STRINGS ${EXPORTS} expected REGEX "^[A-Za-z_]")
list(SORT expected)
dynamic_symbols(defined --defined-only)
set(missing ${expected})
set(extra ${defined})
if(defined)
  list(REMOVE_ITEM missing ${defined})
  list(REMOVE_ITEM extra ${expected})
endif()
if(missing)
  list(APPEND failures "functions of exports.txt (the calls subout.h declares) not exported: ${missing}")
endif()
if(extra)
  list(APPEND failures "exported but not in exports.txt: ${extra}")
endif()

# The platform functions must come from the host, never from the library.
set(imports PlayerPrintf PlayerDbgPrintf memcpy_s memmove_s memset_s)
dynamic_symbols(undefined --undefined-only)
foreach(name IN LISTS imports)
  if(NOT name IN_LIST undefined)
    list(APPEND failures "${name} is not imported")
  endif()
endforeach()

# Shared counters and the offset are atomics; on 32-bit ARM the 64-bit ones
# must be lock-free instructions, not calls into libatomic.
foreach(name IN LISTS undefined)
  if(name MATCHES "^__(atomic|sync)_")
    list(APPEND failures "atomic operation through a library call: ${name}")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIB}")
endif()
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libsubout\\.so\\.1\\]")
  list(APPEND failures "SONAME is not libsubout.so.1")
endif()
foreach(needed libplayer_utils.so libboundedmem.so)
  string(REPLACE "." "\\." pattern "${needed}")
  if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[${pattern}\\]")
    list(APPEND failures "${needed} is not a dependency")
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " report "${failures}")
  message(FATAL_ERROR "libsubout.so interface check failed:\n  ${report}")
endif()
list(LENGTH defined count)
message(STATUS "${LIB}: ${count} exports as listed in exports.txt, platform functions imported")
