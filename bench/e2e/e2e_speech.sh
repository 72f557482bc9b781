#!/usr/bin/env bash
# End-to-end speech run: a server and two clients of build/talvane as real processes on
# 127.0.0.1 with the WAV audio backend. SECONDS s of espeak-ng speech go in at the speaking
# client (ONAIR clicked on its window under Xvfb) and come out of the listening client's
# playback file; e2e_wav_compare prints the mouth-to-ear latency (cross-correlation lag, the
# whole path from the first captured sample), the normalised correlation and the speech blocks
# that never came out. With --impair each client talks to the server through an e2e_udp_impair
# relay: 5 % loss, 20 +- 10 ms delay each way, hence reordering. With --tap the relays pass
# everything at once and only record when each datagram passed (relay-*.trace.txt, for finding
# where time goes). With --hog two busy loops (one per core, normal priority) run for the whole
# run. With --audio pulse every process plays and captures through its own sound-server backend
# on the devices saved in its settings, with --audio portaudio through PortAudio -> ALSA -> the
# same kind of private PulseAudio server with null sinks: the speech is played into the speaker's microphone
# sink, the microphone and the listener's speaker are recorded from their sinks' monitors by
# e2e_pulse_rec (which dates both files on one clock), and the sound server's log is searched
# for streams that ran dry.
#
# Each run prints the listener's playout counters (its log's summary line at exit: units
# played, concealed, late, shed), the intelligibility of what was heard (STOI, computed in
# e2e_wav_compare), silent gaps inside speech, the relays' exact losses, and
# the latency's median, p95 and max, and the listening client's CPU time while speech comes in;
# runs through relays report the speaker's voice payload rate from the relay's trace.
# --codec opus makes the speaker choose Opus (Codec=opus; everyone here can play it) with 48 kHz
# capture; a comma list runs several codecs in turn, side by side (e.g. adpcm,opus).
#
# Usage: bench/e2e/e2e_speech.sh [--codec adpcm|mp3|opus|both|LIST] [--impair | --tap] [--hog]
#                                [--audio wav|pulse|portaudio] [--stall-ms N] [--seconds 20]
#                                [--keep DIR]
# --stall-ms N stops the listening client (SIGSTOP) for N ms halfway through the speech.
# Exit status: 0 all targets met, 3 a run finished but missed a target, 1 a run could not start.
set -euo pipefail
export TALVANE_NO_NAT=1  # no router or STUN queries leave the machine
E2E_NAME=e2e_speech.sh
source "$(dirname "$0")/lib.sh"

codecs=(adpcm mp3)
impair=0 mode=""
loss=0 delay=0 jitter=0
seconds=20
keep=""
hog=0 audio=wav stall_ms=0
while [ $# -gt 0 ]; do
    case $1 in
        --codec) [ "$2" = both ] && codecs=(adpcm mp3) || IFS=, read -r -a codecs <<<"$2"; shift 2 ;;
        --impair) impair=1 mode=impaired loss=0.05 delay=20 jitter=10; shift ;;
        --tap) impair=1 mode=tapped loss=0 delay=0 jitter=0; shift ;;
        --hog) hog=1; shift ;;
        --audio) audio=$2; shift 2 ;;
        --stall-ms) stall_ms=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --keep) keep=$2; shift 2 ;;
        *) e2e_fail "unknown argument $1 (see the head of this script)" ;;
    esac
done

e2e_require espeak-ng sox soxi Xvfb xdotool python3 getconf
case $audio in wav | pulse | portaudio) ;; *) e2e_fail "--audio takes wav, pulse or portaudio" ;; esac
[ "$audio" = wav ] || e2e_require pulseaudio pactl paplay
[ "$audio" = wav ] || [ -x "$E2E_BUILD/bench/e2e_pulse_rec" ] ||
    e2e_fail "$E2E_BUILD/bench/e2e_pulse_rec is missing (needs libpulse-dev when building)"
e2e_workdir "$keep"
bash "$E2E_ROOT/bench/e2e/make_speech.sh" "$E2E_WORK/speech" "$seconds" ||
    e2e_fail "could not make the speech"
e2e_start_xvfb
missed_target=0

# start_relay OUTPUT-FILE LISTEN-PORT SERVER-PORT SEED
start_relay() {
    e2e_start_tool "$1" "$E2E_BUILD/bench/e2e_udp_impair" --listen "$2" --to "$3" --loss "$loss" \
        --delay-ms "$delay" --jitter-ms "$jitter" --seed "$4" --seconds $((seconds + 60)) \
        --trace "${1%.txt}.trace.txt"
    e2e_wait_log "$1" "^relay " 5 "$E2E_LAST_PID" || e2e_fail "relay did not start: $(cat "$1")"
}

check_target() {  # NAME VALUE OP LIMIT
    local verdict=met
    if ! awk -v v="$2" -v l="$4" "BEGIN { exit !(v $3 l) }"; then
        verdict=MISSED
        missed_target=1
    fi
    printf '  %-22s %10s  (target %s %s) %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

run_one() {
    local codec=$1 name=$1
    [ "$impair" = 1 ] && name=$codec-$mode
    [ "$hog" = 1 ] && name=$name-hog
    [ "$stall_ms" != 0 ] && name=$name-stall
    [ "$audio" = wav ] || name=$name-$audio
    local dir=$E2E_WORK/$name
    mkdir -p "$dir"
    # Targets per codec: clean delay, delay through a sound server, clean intelligibility.
    local usegogo=0 input=speech22k block=256 latency_target=20 pulse_target=35 stoi_clean=0.98
    if [ "$codec" = mp3 ]; then
        usegogo=1 input=speech44k block=1152 latency_target=130 pulse_target=130 stoi_clean=0.95
        [ -e "$E2E_BUILD/libgogo.so" ] || e2e_fail "$E2E_BUILD/libgogo.so is missing"
    elif [ "$codec" = opus ]; then
        input=speech48k block=960 latency_target=35 pulse_target=50 stoi_clean=0.95
    fi
    # Talking to the sound server itself: no ALSA plugin's buffer in between.
    if [ "$audio" = pulse ] && [ "$codec" = adpcm ]; then
        pulse_target=30
    elif [ "$audio" = pulse ] && [ "$codec" = opus ]; then
        pulse_target=45
    fi
    local code=$((RANDOM * 32768 + RANDOM + 1))
    local port_srv port_a port_b
    port_srv=$(e2e_free_port)
    port_a=$port_srv port_b=$port_srv
    local common=(RemoteHost=127.0.0.1 SecureCode=$code)

    local srv_audio=(TALVANE_AUDIO=null) lis_audio spk_audio recorders=() t_play=""
    local dev_srv=() dev_lis=() dev_spk=()
    lis_audio=(TALVANE_AUDIO=wav TALVANE_AUDIO_OUT="$dir/listener/out.wav")
    spk_audio=(TALVANE_AUDIO=wav TALVANE_AUDIO_IN="$E2E_WORK/speech/$input.wav")
    if [ "$audio" != wav ]; then
        e2e_start_pulse "$dir/pulse" mic_a spk_a spk_b spk_srv
        # Both monitors are recorded by one recorder that dates each file's first frame on the
        # same clock. It starts before the programs: a recorder attaching later lowers the
        # sinks' latency under streams already playing, which makes them run dry once.
        e2e_start_tool "$dir/rec.txt" "$E2E_BUILD/bench/e2e_pulse_rec" --server "unix:$E2E_PULSE" \
            --seconds $((seconds + 60)) --origins "$dir/origins.txt" \
            mic_a.monitor="$dir/mic.raw" spk_b.monitor="$dir/spk.raw"
        recorders+=("$E2E_LAST_PID")
        local who
        for who in server:spk_srv:spk_srv.monitor speaker:spk_a:mic_a.monitor \
            listener:spk_b:spk_b.monitor; do
            IFS=: read -r who sink source <<<"$who"
            e2e_alsa_pulse_config "$dir/alsa-$who.conf" "$sink" "$source"
        done
        srv_audio=(TALVANE_AUDIO=portaudio ALSA_CONFIG_PATH="$dir/alsa-server.conf")
        lis_audio=(TALVANE_AUDIO=portaudio ALSA_CONFIG_PATH="$dir/alsa-listener.conf")
        spk_audio=(TALVANE_AUDIO=portaudio ALSA_CONFIG_PATH="$dir/alsa-speaker.conf")
        if [ "$audio" = pulse ]; then
            # The program's own backend, each on its devices as chosen in the dialog.
            srv_audio=(TALVANE_AUDIO=pulse PULSE_SERVER="unix:$E2E_PULSE")
            lis_audio=("${srv_audio[@]}") spk_audio=("${srv_audio[@]}")
            dev_srv=(PlaybackDevice=spk_srv CaptureDevice=spk_srv.monitor)
            dev_lis=(PlaybackDevice=spk_b CaptureDevice=spk_b.monitor)
            dev_spk=(PlaybackDevice=spk_a CaptureDevice=mic_a.monitor)
        fi
    fi
    e2e_write_ini "$dir/server" "${common[@]}" ServerMode=1 RemotePort="$port_srv" SocketBind=1 \
        AutoListen=0 Username=server UseGogo=0 "${dev_srv[@]}"
    e2e_start_talvane "$dir/server" "${srv_audio[@]}" QT_QPA_PLATFORM=offscreen
    local srv=$E2E_LAST_PID relays=()
    if [ "$impair" = 1 ]; then
        port_a=$(e2e_free_port)
        start_relay "$dir/relay-speaker.txt" "$port_a" "$port_srv" 11
        relays+=("$E2E_LAST_PID")
        port_b=$(e2e_free_port)
        start_relay "$dir/relay-listener.txt" "$port_b" "$port_srv" 23
        relays+=("$E2E_LAST_PID")
    fi
    e2e_write_ini "$dir/listener" "${common[@]}" ServerMode=0 RemotePort="$port_b" SocketBind=0 \
        AutoListen=1 Username=listener UseGogo=0 "${dev_lis[@]}"
    e2e_start_talvane "$dir/listener" "${lis_audio[@]}" QT_QPA_PLATFORM=offscreen
    local lis=$E2E_LAST_PID
    e2e_write_ini "$dir/speaker" "${common[@]}" ServerMode=0 RemotePort="$port_a" SocketBind=0 \
        AutoListen=0 Username=speaker UseGogo=$usegogo Codec="$codec" "${dev_spk[@]}"
    e2e_start_talvane "$dir/speaker" "${spk_audio[@]}" DISPLAY="$E2E_DISPLAY"
    local spk=$E2E_LAST_PID

    e2e_wait_log "$dir/listener/log.txt" "waveOut first sample at" 15 "$lis" ||
        e2e_fail "$name: the listening client did not open its playback (see $dir/listener/log.txt)"
    e2e_alive "$srv" || e2e_fail "$name: the server did not start (see $dir/server/log.txt)"
    # Hellos and status texts go once a second: after three the clients are linked to the server.
    sleep 3
    [ "$hog" = 1 ] && e2e_start_cpu_hog
    local hogs=("${E2E_PIDS[@]: -2}")
    e2e_click_onair "$spk" "$dir/speaker/log.txt" ||
        e2e_fail "$name: ONAIR did not start the capture (see $dir/speaker/log.txt)"
    local t_mic="" t_spk=""
    if [ "$audio" != wav ]; then
        # The speech goes into the speaker's microphone sink at its real pace.
        t_play=$(e2e_monotonic)
        paplay -s "unix:$E2E_PULSE" -d mic_a --latency-msec=10 "$E2E_WORK/speech/speech44k.wav" &
        E2E_PIDS+=("$!")
    fi
    local lis_cpu0
    lis_cpu0=$(e2e_cpu_ticks "$lis")
    if [ "$stall_ms" != 0 ]; then
        sleep "$(awk -v s="$seconds" 'BEGIN { print s / 2 }')"
        kill -STOP "$lis"
        sleep "$(awk -v m="$stall_ms" 'BEGIN { print m / 1000 }')"
        kill -CONT "$lis"
        sleep "$(awk -v s="$seconds" -v m="$stall_ms" 'BEGIN { print s / 2 - m / 1000 }')"
    else
        sleep "$seconds"
    fi
    local lis_cpu_ms
    lis_cpu_ms=$(awk -v a="$lis_cpu0" -v b="$(e2e_cpu_ticks "$lis")" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.0f", (b - a) * 1000 / hz }')
    sleep 3
    for p in "${recorders[@]}"; do
        e2e_stop "$p" 5 || true
    done
    if [ "$hog" = 1 ]; then
        for p in "${hogs[@]}"; do
            e2e_stop "$p" 5 || true
        done
    fi

    local p role
    for p in "$srv:server" "$lis:listener" "$spk:speaker"; do
        e2e_alive "${p%%:*}" || e2e_fail "$name: the ${p#*:} died during the run (see $dir/${p#*:}/log.txt)"
    done
    {
        for p in "$srv:server" "$lis:listener" "$spk:speaker"; do
            echo "peak_rss_kb_${p#*:} $(e2e_status_kb "${p%%:*}" VmHWM)"
        done
    } >"$dir/rss.txt"
    local status_text=""
    for p in "$spk:speaker" "$lis:listener"; do
        e2e_stop "${p%%:*}" 10 && status_text+=" ${p#*:}=0" || status_text+=" ${p#*:}=$?"
    done
    for p in "${relays[@]}"; do
        e2e_stop "$p" 5 || true
    done
    e2e_stop "$srv" 10 && status_text+=" server=0" || status_text+=" server=$?"
    if [ "$audio" != wav ]; then
        e2e_stop "$E2E_PULSE_PID" 5 || true
    fi

    local t_in t_out in_wav=$E2E_WORK/speech/$input.wav out_wav=$dir/listener/out.wav
    t_in=$(e2e_first_sample "$dir/speaker/log.txt" waveIn)
    t_out=$(e2e_first_sample "$dir/listener/log.txt" waveOut)
    if [ "$audio" != wav ]; then
        t_mic=$(awk '$1 == "mic_a.monitor" { print $2 }' "$dir/origins.txt")
        t_spk=$(awk '$1 == "spk_b.monitor" { print $2 }' "$dir/origins.txt")
        # The microphone as the speaker heard it against the listener's speaker, from 0.2 s
        # before the speech went in, for the speech's length and a little more.
        local skip
        skip=$(awk -v p="$t_play" -v m="$t_mic" \
            'BEGIN { s = p - m - 0.2; printf "%.6f", (s > 0 ? s : 0) }')
        sox -t raw -r 44100 -e signed -b 16 -c 2 "$dir/mic.raw" "$dir/mic.wav" \
            trim "$skip" "$((seconds + 1))"
        sox -t raw -r 44100 -e signed -b 16 -c 2 "$dir/spk.raw" "$dir/spk.wav"
        in_wav=$dir/mic.wav out_wav=$dir/spk.wav t_out=$t_spk block=$((block * 2))
        t_in=$(awk -v t="$t_mic" -v s="$skip" 'BEGIN { printf "%.6f", t + s }')
        [ "$codec" = mp3 ] && block=1152
    fi
    [ -n "$t_in" ] && [ -n "$t_out" ] || e2e_fail "$name: first-sample times missing from the logs"
    "$E2E_BUILD/bench/e2e_wav_compare" --in "$in_wav" --in-start "$t_in" \
        --out "$out_wav" --out-start "$t_out" --block "$block" --max-lag-ms 600 \
        --blocks "$dir/blocks.txt" >"$dir/result.txt" ||
        e2e_fail "$name: analysis failed"

    local r=$dir/result.txt
    echo "in_start_s $t_in" >>"$r"
    echo "out_start_s $t_out" >>"$r"
    echo "== $name: $seconds s of speech, speaker -> server -> listener on 127.0.0.1"
    printf '  %-22s %10s ms (global peak %s ms, p95 %s ms, max %s ms, last tenth %s ms)\n' \
        latency "$(e2e_get "$r" latency_ms)" "$(e2e_get "$r" global_lag_ms)" \
        "$(e2e_get "$r" latency_p95_ms)" "$(e2e_get "$r" latency_max_ms)" \
        "$(e2e_get "$r" latency_final_ms)"
    printf '  %-22s %10s   (whole signal at one lag: %s)\n' correlation \
        "$(e2e_get "$r" correlation)" "$(e2e_get "$r" global_corr)"
    printf '  %-22s %10s   (short-time objective intelligibility, 0..1)\n' STOI \
        "$(e2e_get "$r" stoi)"
    printf '  %-22s %10s of %s speech blocks (%s lag steps)\n' "blocks missed" \
        "$(e2e_get "$r" missed_blocks)" "$(e2e_get "$r" active_blocks)" "$(e2e_get "$r" lag_steps)"
    local playout
    playout=$(e2e_playout_summary "$dir/listener/log.txt" "$codec")
    printf '  %-22s %s\n' "listener playout" "$playout (units, pauses included)"
    # Late: received after its play time, as a share of what was received.
    local late_share
    late_share=$(echo "$playout" | awk '{ n = $2 + $6 + $8; printf "%.4f", n ? $6 / n : 0 }')
    echo "late_share $late_share" >>"$r"
    printf '  %-22s %10s   (%s ms of silence in all)\n' "gaps in speech" \
        "$(e2e_get "$r" gaps_in_speech)" "$(e2e_get "$r" gap_ms_total)"
    printf '  %-22s %10s ms (p5 %s ms, p95 %s ms)\n' "latency spread" \
        "$(awk -v a="$(e2e_get "$r" latency_p95_ms)" -v b="$(e2e_get "$r" latency_p05_ms)" \
            'BEGIN { printf "%.2f", a - b }')" "$(e2e_get "$r" latency_p05_ms)" \
        "$(e2e_get "$r" latency_p95_ms)"
    printf '  %-22s %s\n' "peak RSS (kB)" "$(tr '\n' ' ' <"$dir/rss.txt" | sed 's/peak_rss_kb_//g')"
    printf '  %-22s %10s ms of CPU over %s s of speech\n' "listener CPU" "$lis_cpu_ms" "$seconds"
    echo "listener_cpu_ms $lis_cpu_ms" >>"$r"
    printf '  %-22s%s\n' "exit status" "$status_text"
    if [ "$impair" = 1 ]; then
        # Voice payload (datagram minus the 8-byte header) from the speaker, over the time it
        # was sent.
        local rate
        rate=$(awk '$2 == "up" && $3 >= 240 && $3 <= 242 { if (!n++) t0 = $1; t1 = $1; b += $4 - 8 }
            END { if (t1 > t0) printf "%.1f", b * 8 / ((t1 - t0) / 1e9) / 1000; else print 0 }' \
            "$dir/relay-speaker.trace.txt")
        printf '  %-22s %10s kbit/s\n' "payload rate" "$rate"
        echo "payload_kbps $rate" >>"$r"
        local f
        for f in "$dir"/relay-speaker.txt "$dir"/relay-listener.txt; do
            printf '  %-22s %s\n' "$(basename "$f" .txt)" \
                "$(grep -E '^(up|down)_(in|lost|reordered)|^held_max' "$f" | tr '\n' ' ')"
        done
        printf '  %-22s %10s ms (ends at most 60 ms above the median: playback queue bounded)\n' \
            "lag growth" "$(awk -v a="$(e2e_get "$r" latency_final_ms)" \
                -v b="$(e2e_get "$r" latency_ms)" 'BEGIN { printf "%.2f", a - b }')"
        local lost
        lost=$(awk '$1 == "up_voice_lost" { print $2 }' "$dir/relay-speaker.txt")
        lost=$((lost + $(awk '$1 == "down_voice_lost" { print $2 }' "$dir/relay-listener.txt")))
        printf '  %-22s %10s voice datagrams on the speaker -> listener path\n' "relays lost" "$lost"
        if [ "$loss" != 0 ]; then
            check_target "late share" "$late_share" "<=" 0.01
            check_target "latency (ms)" "$(e2e_get "$r" latency_ms)" "<=" 80
            check_target "STOI" "$(e2e_get "$r" stoi)" ">=" 0.90
        fi
        check_target "lag growth (ms)" "$(awk -v a="$(e2e_get "$r" latency_final_ms)" \
            -v b="$(e2e_get "$r" latency_ms)" 'BEGIN { printf "%.2f", a - b }')" "<=" 60
        if [ "$codec" = opus ]; then
            check_target "payload rate (kbit/s)" "$rate" "<=" 32
        fi
    fi
    if [ "$audio" != wav ]; then
        local underruns feed_underruns underflows
        # The listener's playback device counts the periods it could not fill; the sound server
        # logs every stream that ran dry ("Implicit underrun"): the three programs' streams
        # ("ALSA Playback") apart from paplay's feed of the microphone.
        underruns=$(grep -Eac "Implicit underrun of '(ALSA Playback|Received voice)'" \
            "$dir/pulse/pulse.log" || true)
        feed_underruns=$(grep -a "Implicit underrun" "$dir/pulse/pulse.log" |
            grep -Evc "'(ALSA Playback|Received voice)'" || true)
        underflows=$(grep -Eo "waveOut closed: .* [0-9]+ underflows" "$dir/listener/log.txt" |
            grep -Eo "[0-9]+ underflows" | tail -1 | awk '{ print $1 }')
        printf '  %-22s %10s   (listener device; sound server: programs %s, microphone feed %s)\n' \
            "underruns" "${underflows:-?}" "$underruns" "$feed_underruns"
        check_target "underruns" "$((${underflows:-1} + underruns))" "<=" 0
        check_target "gaps in speech" "$(e2e_get "$r" gaps_in_speech)" "<=" 0
        check_target "late share" "$late_share" "<=" 0
        check_target "STOI" "$(e2e_get "$r" stoi)" ">=" "$stoi_clean"
        # The sound server's buffer on top of the WAV runs' path.
        check_target "latency (ms)" "$(e2e_get "$r" latency_ms)" "<=" "$pulse_target"
        # The delay may change in the pauses between phrases (the playout sheds only a quarter
        # second into a pause), not inside one: the largest change between speech blocks that
        # start less than 250 ms apart.
        local inner
        inner=$(awk 'NR > 1 && $4 > 0 {
                if (n++ && $2 - t < 0.25) { d = $3 - l; d = d < 0 ? -d : d; m = d > m ? d : m }
                l = $3; t = $2 }
            END { printf "%.2f", m }' "$dir/blocks.txt")
        echo "delay_step_in_sentence_ms $inner" >>"$r"
        check_target "delay step in sentence" "$inner" "<=" 10
    elif [ "$hog" = 1 ]; then
        check_target "late share" "$late_share" "<=" 0.005
        check_target "STOI" "$(e2e_get "$r" stoi)" ">=" 0.95
        check_target "latency (ms)" "$(e2e_get "$r" latency_ms)" "<=" 45
    elif [ "$loss" = 0 ] && [ "$jitter" = 0 ]; then
        check_target "gaps in speech" "$(e2e_get "$r" gaps_in_speech)" "<=" 0
        check_target "latency (ms)" "$(e2e_get "$r" latency_ms)" "<=" "$latency_target"
        check_target "late share" "$late_share" "<=" 0
        check_target "STOI" "$(e2e_get "$r" stoi)" ">=" "$stoi_clean"
    fi
}

for codec in "${codecs[@]}"; do
    run_one "$codec"
done
[ "$keep" ] && echo "results kept in $E2E_WORK"
exit $((missed_target ? 3 : 0))
