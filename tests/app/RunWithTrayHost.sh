#!/bin/sh
# Runs a test program on a virtual X display that has a tray host, as a desktop has one.
# Exits 77 (skipped) when Xvfb or trayer is not installed.
command -v xvfb-run > /dev/null && command -v trayer > /dev/null || exit 77
exec xvfb-run -a -s "-screen 0 800x600x24" sh -c '
    trayer --edge top --align right --widthtype request --height 24 > /dev/null 2>&1 &
    tray=$!
    "$@"
    rc=$?
    kill $tray
    exit $rc' sh "$@"
