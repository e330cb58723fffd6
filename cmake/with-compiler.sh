#!/bin/sh
# A compiler launcher that runs another compiler driver in place of the one the build rule names:
#   with-compiler.sh DRIVER RULE-DRIVER ARGUMENTS...
# runs DRIVER ARGUMENTS... The library's objects and tormeli.dll are compiled and linked by the
# -win32 thread model of the mingw-w64 compilers this way, while the project's own compiler is the
# -posix one that the tests and the simulated card need.
if [ $# -lt 2 ]; then
  echo "usage: $0 DRIVER RULE-DRIVER ARGUMENTS..." >&2
  exit 2
fi
driver=$1
shift 2
exec "$driver" "$@"
