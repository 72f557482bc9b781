# Sourced by the end-to-end scripts. click_onair_until_on WID X Y LOG clicks ONAIR at (X, Y) of
# window WID until the capture starts (its "waveIn first sample" line in LOG). A client refuses
# ONAIR until its link is up ("ONAIR refused: no link" in LOG) and leaves the button up; a user
# then clicks again, and so does this. Any other outcome of a click ends it with status 1.
click_onair_until_on() {
    local wid=$1 x=$2 y=$3 log=$4 refused deadline=$((SECONDS + 20))
    while ((SECONDS < deadline)); do
        refused=$(grep -ac "ONAIR refused: no link" "$log")
        xdotool mousemove --window "$wid" "$x" "$y" click 1
        for _ in $(seq 50); do
            grep -aq "waveIn first sample" "$log" && return 0
            [ "$(grep -ac "ONAIR refused: no link" "$log")" -gt "$refused" ] && break
            sleep 0.1
        done
        [ "$(grep -ac "ONAIR refused: no link" "$log")" -gt "$refused" ] || return 1
        sleep 0.5
    done
    return 1
}
