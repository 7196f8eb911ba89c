#!/usr/bin/env bash
# Prints where a build put one of the project's programs, as the build
# itself wrote it down in BUILD-DIR/programs.txt, and fails when that build
# has no such program or has not built it yet.
#
#   tools/built-program.sh BUILD-DIR NAME
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD-DIR NAME" >&2
  exit 2
fi
list=$1/programs.txt
if [ ! -f "$list" ]; then
  echo "$0: $1 is not a configured build of Ondrix (no programs.txt)" >&2
  exit 1
fi
# A line is "NAME PATH"; the path may hold spaces.
path=$(awk -v name="$2" 'index($0, name " ") == 1 { print substr($0, length(name) + 2); exit }' "$list")
if [ -z "$path" ]; then
  echo "$0: the build in $1 has no program named $2" >&2
  exit 1
fi
if [ ! -x "$path" ]; then
  echo "$0: $2 is not built yet ($path)" >&2
  exit 1
fi
printf '%s\n' "$path"
