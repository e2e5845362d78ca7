#!/usr/bin/env bash
# Prints the user Makevars with which the checks compile the R package: optimised without
# debugging information (the checks need the package, not its debugger, and the engine's
# templates compile in half the time), and through ccache where it is installed, so the
# checks that build the package again reuse the objects (the engine's paths are relative).
#   r_makevars.sh > FILE; R_MAKEVARS_USER=FILE R CMD INSTALL ...
set -euo pipefail
echo 'CXX20FLAGS = -O2'
if command -v ccache >/dev/null 2>&1; then
  echo "CXX20 = ccache $(R CMD config CXX20 | sed 's/^ccache //')"
fi
