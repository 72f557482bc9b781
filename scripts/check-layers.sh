#!/usr/bin/env bash
# Fails when a source file under src/ includes a project header from a folder above its own.
# The stack, bottom to top:
#   platform <- platform/wave <- audio;  platform <- codec, net, trackinfo;
#   {audio, codec, net, trackinfo} <- session <- app
# Headers are included by file name, so each name is looked up in the folder that holds it.
set -euo pipefail
cd "$(dirname "$0")/../src"

allowed() {  # the folders a folder may include from, itself first
    case "$1" in
        platform)      echo "platform" ;;
        platform/wave) echo "platform/wave platform" ;;
        audio)         echo "audio platform/wave platform" ;;
        codec)         echo "codec platform" ;;
        net)           echo "net platform" ;;
        trackinfo)     echo "trackinfo platform" ;;
        session)       echo "session audio codec net trackinfo platform/wave platform" ;;
        app)           echo "app session audio codec net trackinfo platform/wave platform" ;;
        *)             echo "" ;;
    esac
}

declare -A home
while IFS= read -r header; do
    home[$(basename "$header")]=$(dirname "$header")
done < <(find . -name '*.h' -printf '%P\n')

status=0
while IFS= read -r file; do
    folder=$(dirname "$file")
    permitted=" $(allowed "$folder") "
    while IFS= read -r name; do
        target=${home[$name]:-}
        [ -z "$target" ] && continue  # generated (ui_*.h) or outside src/
        if [[ "$permitted" != *" $target "* ]]; then
            echo "back-include: src/$file includes $name from src/$target"
            status=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n')

if [ $status -eq 0 ]; then
    echo "include direction: every include points down the stack"
fi
exit $status
