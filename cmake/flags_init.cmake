# The initial per-configuration compiler flags (CMAKE_USER_MAKE_RULES_OVERRIDE, read by project()
# after the compiler's own defaults and before the cache entries are made from them). A value given
# on the command line (-DCMAKE_CXX_FLAGS_DEBUG=-g) or already in the cache wins.
#
# The Debug build (scripts/test.sh, build-test/) keeps line tables only (-g1): backtraces, gdb and
# the sanitizers still name function, file and line, but there are no variables, parameters or types
# to inspect. It makes the objects a third smaller and the compile and link shorter (README, build
# notes); configure with -DCMAKE_CXX_FLAGS_DEBUG=-g for a debugging session.
set(CMAKE_C_FLAGS_DEBUG_INIT "-g1")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g1")
