#!/usr/bin/env bash
# Every path of the source tree that a document or a script names (README,
# docs/, tools/, bench/run.sh, fuzz/build.sh, the tests' scripts, the
# manual pages, the metainfo and the desktop entry) is there, and the
# desktop entry's Exec starts a program this build makes. A path built from
# a shell variable ("tests/with-$server.sh") must match at least one file.
#
#   doc_paths_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
cd "$src"

documents=(README.md CONTRIBUTING.md docs/*.md tools/*.sh bench/run.sh fuzz/build.sh tests/*.sh
  packaging/*.in packaging/*.xml app/*.desktop)
# The tree's own top folders, as a path would start ("build..." folders are
# made by the user and not part of it).
tops=$(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name 'build*' -printf '%f\n' | paste -sd '|')

failures=0
checked=0
for document in "${documents[@]}"; do
  # A path starts a word, or follows a variable that names the tree
  # ("$here/tests/..."); it ends at a character no file name here uses.
  while IFS= read -r path; do
    # Sentence punctuation after a path is not part of it.
    path=${path%%[.,:;]}
    # A closing brace with no opening one ends the expansion the path sits in.
    opening=${path//[!\{]/}
    closing=${path//[!\}]/}
    while [ "${#closing}" -gt "${#opening}" ] && [ "${path: -1}" = "}" ]; do
      path=${path%\}}
      closing=${closing%\}}
    done
    # A variable or a glob in the path stands for any name.
    pattern=$(printf '%s' "$path" | sed -E 's/\$\{?[A-Za-z_][A-Za-z0-9_]*\}?/*/g')
    checked=$((checked + 1))
    if ! compgen -G "$pattern" >/dev/null; then
      echo "FAIL: $document names $path, which is not in the tree"
      failures=$((failures + 1))
    fi
  done < <(grep -oE "(^|[][[:space:]\`\"'(=]|\\\$here/|\\\$\\{here\\}/)($tops)/[A-Za-z0-9_.\${}*-]+(/[A-Za-z0-9_.\${}*-]+)*" "$document" |
    sed -E "s/^[][[:space:]\`\"'(=]//; s/^\\\$\\{?here\\}?\\///" | sort -u)
done

# The desktop entry starts a program by its name; the build must make one
# of that name.
for entry in app/*.desktop; do
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  if ! "$src/tools/built-program.sh" "$build" "$program" >/dev/null; then
    echo "FAIL: $entry starts \"$program\", which this build does not make"
    failures=$((failures + 1))
  fi
done

if [ "$checked" -eq 0 ]; then
  echo "FAIL: no path found in the documents: the search is broken"
  exit 1
fi
echo "$checked paths checked, $failures not in the tree"
[ "$failures" -eq 0 ]
