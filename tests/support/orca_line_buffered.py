#!/usr/bin/python3
"""Runs Orca with its debug file written line by line.

  orca_line_buffered.py [ORCA-OPTION ...]

Orca writes its --debug-file through Python's default buffer of 8 KiB and
flushes it only when the buffer is full, so the last things it spoke are
not in the file while it runs. A test that reads what Orca said needs them
there at once.
"""

import builtins
import runpy
import sys

_open = builtins.open


def _open_line_buffered(file, mode="r", buffering=-1, *args, **kwargs):
    if buffering == -1 and "w" in mode and "b" not in mode:
        buffering = 1
    return _open(file, mode, buffering, *args, **kwargs)


builtins.open = _open_line_buffered
sys.argv = ["/usr/bin/orca"] + sys.argv[1:]
runpy.run_path("/usr/bin/orca", run_name="__main__")
