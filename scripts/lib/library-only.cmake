# Loaded into the library-only build by the consumer stage
# (-DCMAKE_PROJECT_INCLUDE_BEFORE=...): the library, its stand-ins and the
# install must need no package beyond POSIX threads, so any other
# find_package stops the configure.
macro(find_package subout_package_name)
  if(NOT "${subout_package_name}" STREQUAL "Threads")
    message(FATAL_ERROR "the library-only build looks for package ${subout_package_name}; "
                        "it must need nothing beyond a C++17 compiler, CMake and POSIX threads")
  endif()
  _find_package(${ARGV})
endmacro()
