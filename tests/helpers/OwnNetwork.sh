#!/bin/sh
# Runs a command in a network namespace of its own with only the loopback interface up, so a test
# that binds the program's default port (9013) never meets another program on the machine that
# holds it. Needs root (as CI has) or unprivileged user namespaces; otherwise the test is skipped
# (exit code 77) with the reason.
inner='ip link set lo up || exit 1; exec "$@"'
if unshare --net true 2> /dev/null; then
    exec unshare --net sh -c "$inner" sh "$@"
fi
if unshare --user --map-root-user --net true 2> /dev/null; then
    exec unshare --user --map-root-user --net sh -c "$inner" sh "$@"
fi
echo "SKIP: this test binds port 9013 and needs a network namespace of its own," \
    "which cannot be made here (run as root, or allow unprivileged user namespaces)"
exit 77
