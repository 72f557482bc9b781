#!/bin/sh
# The program's RUNPATH names only folders relative to the program ($ORIGIN): an empty entry
# would make the loader search the working directory for libgogo.so.
set -eu
prog="$1"
line=$(readelf -d "$prog" | grep -E '\((RUNPATH|RPATH)\)' || true)
echo "$line"
path=$(echo "$line" | sed -n 's/.*\[\(.*\)\].*/\1/p')
[ -n "$path" ] || { echo "no RUNPATH"; exit 1; }
old_ifs=$IFS
IFS=:
for entry in $path""; do
    case "$entry" in
        '$ORIGIN'*) ;;
        *) echo "RUNPATH entry '$entry' is not under \$ORIGIN"; exit 1 ;;
    esac
done
IFS=$old_ifs
case "$path" in
    :*|*:|*::*) echo "empty RUNPATH entry in '$path'"; exit 1 ;;
esac
echo "RUNPATH ok: $path"
