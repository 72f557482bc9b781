#!/bin/sh
# Runs a test program on a virtual X display with another window holding the focus.
# Exits 77 (skipped) when Xvfb, xdotool or xmessage is not installed.
for tool in xvfb-run xdotool xmessage; do
    command -v $tool > /dev/null || exit 77
done
exec xvfb-run -a -s "-screen 0 800x600x24" sh -c '
    xmessage -geometry +10+10 "another program" &
    other=$!
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        xdotool search --name xmessage > /dev/null 2>&1 && break
        sleep 0.3
    done
    xdotool search --name xmessage windowfocus > /dev/null 2>&1
    "$@"
    rc=$?
    kill $other
    exit $rc' sh "$@"
