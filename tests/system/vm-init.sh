#!/bin/sh
# /init of the test machine (busybox sh). Loads the kernel's HID modules, plugs virtual mice
# in through uhid (uhid-mice) and burns them with mptool-console on the real hidraw backend.
# Scenarios (SCENARIOS on the kernel command line names which, in order; all by default):
#   hot-plug:   the tool waits, sixteen mice arrive one by one, the eighth running its product
#               firmware, which the tool must switch into its loader before burning it;
#   pull:       sixteen mice wait for the tool, and mouse 6 is pulled out after its tenth
#               image block: its tile fails, the other fifteen must not notice;
#   two-stage:  CheckIsp=1: every mouse restarts after its erase stage (its devices destroyed
#               and made again) and the tool resumes each slot for the burn;
#   silent:     mouse 5 stops answering after its tenth image block: its slot fails within the
#               kernel's request timeouts, the other fifteen finish, all within a stated bound;
#   twenty:     twenty mice, later ones on lower ports, some pulled and plugged in again while
#               the first sixteen burn: every bound mouse finishes;
#   replug:     CheckIsp=1, one mouse pulled and plugged in again at once after its erase
#               stage, its nodes back before the tool hears of the removal: the waiting
#               slot still resumes;
#   permission: the tool as an unprivileged user with the nodes at mode 0600 says so once per
#               mouse and once in the window, and binds nothing; with the nodes opened up for
#               that user, it burns.
#   usb-fixture: a [Fixture] map of fifteen sockets (and a sixteenth whose port is gone): mice
#               plugged in a shuffled order land on their socket's tile; a loader and a
#               product-firmware mouse on ports outside the map stay unbound and untouched, and
#               are told about once each; the gone port is told at start-up;
#   usb-teach:  teaching a map of sixteen sockets from a shuffled plug order gives the map of
#               that order, and no mouse hears a report.
# Every run also prints its figures ("FIGURE: ..."): last arrival to all bound, Start All to
# the last green as a ratio to the waits the burn must make.
# Every check prints "PASS: ..." or "FAIL: ..."; the last line is "VM-RESULT: PASS" or
# "VM-RESULT: FAIL"; then the machine powers off. From the kernel command line:
# EXPECTED_CRC, the CRC-32 of the image the tool burns (the host computes it from the build's
# image file); VM_VERBOSE=1 prints every log of every run at the end.

export PATH=/bin
export LANG=C LC_ALL=C  # the tool's texts in English
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp

AllScenarios="hot-plug pull two-stage silent twenty replug permission usb-sixteen usb-pull
usb-two-stage usb-silent usb-silent-hidraw usb-twenty usb-replug usb-permission usb-fixture
usb-teach"
# The fixed waits of one burn: 2000 ms after the erase, 100 ms after the read-back, 200 and
# 100 ms in the information-block rewrite, 10 ms after the job. A two-stage update adds its
# erase stage: 2000 ms and 10 ms.
BurnWaitsMs=2410
TwoStageWaitsMs=4420
# uhid fails a request nobody answers after 5 s; the tool makes up to 5 write attempts.
KernelTimeoutS=5
WriteAttempts=5

passes=0
failures=0
logs=""
pass() { passes=$((passes + 1)); echo "PASS: $*"; }
fail() { failures=$((failures + 1)); echo "FAIL: $*"; }
check() {  # check WHAT COMMAND [ARGS]: PASS or FAIL on the command's status
    what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
uptime_s() { cut -d' ' -f1 /proc/uptime; }
since() { echo "$(uptime_s) $1" | awk '{ printf "%.1f", $1 - $2 }'; }
show() {  # show FILE LINES: the end of a log, for whoever reads a failure
    echo "---- the program's own messages and every red tile in $1"
    grep -E '^mptool| red ' "$1" | head -n 40
    echo "---- last $2 lines of $1"
    tail -n "$2" "$1"
    echo "----"
}
hidraw_count() {
    count=0
    for node in /dev/hidraw*; do [ -e "$node" ] && count=$((count + 1)); done
    echo "$count"
}
test_nodes() { [ "$(hidraw_count)" -eq "$1" ]; }
wait_for() {  # wait_for SECONDS COMMAND [ARGS]: polls every 50 ms; no udev daemon here
    limit=$(($1 * 20))
    shift
    while ! "$@"; do
        limit=$((limit - 1))
        [ "$limit" -gt 0 ] || return 1
        usleep 50000
    done
}
# shellcheck disable=SC2086 # splitting is the point
count_words() { set -- $1; echo $#; }
sorted() { for word in $1; do echo "$word"; done | sort -n | tr '\n' ' '; }
distinct() { [ "$(sorted "$1")" = "$(for w in $1; do echo "$w"; done | sort -un | tr '\n' ' ')" ]; }

# --- the tool --------------------------------------------------------------------------------

# config DIR [LINES]: DIR/config.ini with serial numbers from 1 and sensor direction 0 (so the
# sensor byte is 1), and LINES (printf format) appended.
config() {
    printf '[Device]\nSerial number=1\nsensor direct=0\n'"${2:-}" >"$1/config.ini"
}

# start_tool DIR START_ALL [USER]: mptool-console on the real backend with DIR/config.ini,
# unattended (Start All once START_ALL mice are bound, Exit when they are done), its output in
# DIR/tool.txt; as USER when given. Sets $tool to its process id.
start_tool() {
    command="exec mptool-console --start-all=$2 --exit-when-done --config $1/config.ini"
    if [ -n "${3:-}" ]; then
        su -s /bin/sh "$3" -c "$command" >"$1/tool.txt" 2>&1 &
    else
        sh -c "$command" >"$1/tool.txt" 2>&1 &
    fi
    tool=$!
}

# wait_tool SECONDS: waits for the tool; past SECONDS it is continued (it may be held) and
# ended. Sets $status (124 when it had to be ended) and $took (seconds).
wait_tool() {
    tool_started=$(uptime_s)
    while running "$tool" && within "$1" "$(since "$tool_started")"; do usleep 100000; done
    if running "$tool"; then
        echo "vm: the tool did not finish within $1 s; ending it"
        kill -CONT "$tool"
        kill -TERM "$tool"
        wait "$tool"
        status=124
    else
        wait "$tool"
        status=$?
    fi
    took=$(since "$tool_started")
}
# running PID: a child that has not ended (an ended one stays a zombie until waited for).
running() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

# run_tool DIR START_ALL SECONDS: start_tool and wait_tool.
run_tool() {
    start_tool "$1" "$2"
    wait_tool "$3"
}

# --- the mice --------------------------------------------------------------------------------

# start_mice DIR ARGS: uhid-mice with ARGS, its output in DIR/mice.txt; sets $mice.
start_mice() {
    dir=$1
    shift
    uhid-mice "$@" >"$dir/mice.txt" 2>&1 &
    mice=$!
}

# start_gadgets DIR ARGS: usb-gadget-mice with ARGS, its output in DIR/mice.txt; sets $mice.
start_gadgets() {
    gadgets_log=$1/mice.txt
    shift
    usb-gadget-mice "$@" >"$gadgets_log" 2>&1 &
    mice=$!
}

# stop_mice DIR: ends uhid-mice or usb-gadget-mice; true once its summary is complete.
stop_mice() {
    kill -TERM "$mice"
    wait "$mice"
    grep -q '^end$' "$1/mice.txt"
}

# check_mice FILE TOTAL ERASES OTHERS: the summary uhid-mice printed lists TOTAL mice. Every
# mouse not in OTHERS must be in its loader, erased ERASES times, written and read back once
# with no block repeated (a disturbed transfer would have been retried), burned and closed
# once, hold the tool's image, and carry the rewritten information block: its four kept bytes,
# then sensor byte 1, 0, serial high, serial low. OTHERS lists "N=STATE:ERASES:WRITTEN:BURNS"
# for the mice that must not be burned. Leaves the serial numbers found, sorted, in $serials.
check_mice() {
    serials=""
    bad=""
    seen=0
    expected="isp present $3 1 yes 24 23 $EXPECTED_CRC"
    while read -r word number fields; do
        [ "$word" = mouse ] || continue
        seen=$((seen + 1))
        mode="" state="" erases="" burns="" closed="" written="" read="" info="" crc=""
        for field in $fields; do
            case "$field" in
                mode=* | state=* | erases=* | burns=* | closed=* | written=* | read=* | \
                    info=* | crc=*) eval "${field%%=*}=\${field#*=}" ;;
            esac
        done
        other=""
        for wanted in $4; do [ "${wanted%%=*}" = "$number" ] && other=${wanted#*=}; done
        if [ -n "$other" ]; then
            [ "$state:$erases:$written:$burns" = "$other" ] || bad="$bad $number:$fields"
            continue
        fi
        [ "$mode $state $erases $burns $closed $written $read $crc" = "$expected" ] ||
            bad="$bad $number:$fields"
        case "$info" in
            5a:a5:01:02:01:00:[0-9a-f][0-9a-f]:[0-9a-f][0-9a-f])
                serial=${info#5a:a5:01:02:01:00:}
                serials="$serials $((0x${serial%:*}${serial#*:}))"
                ;;
            *) bad="$bad $number:info=$info" ;;
        esac
    done <"$1"
    [ "$seen" -eq "$2" ] || bad="$bad (the summary lists $seen mice)"
    serials=$(sorted "$serials")
    if [ -n "$bad" ]; then
        echo "vm: mice that differ from [$expected] or [$4]:$bad"
        show "$1" 40
        return 1
    fi
}

# tile_lines TOOL_TXT SLOT: the panel lines of one tile, without their times.
tile_lines() { grep -E "^[0-9:.]+  slot $2 +" "$1" | sed 's/^[0-9:.]*  //'; }

# green_serials TOOL_TXT: the serial numbers the green tiles show, sorted, in decimal.
green_serials() {
    for hex in $(sed -n 's/^[0-9:.]*  slot [0-9]* *green .*SN:\([0-9a-f]*\)H.*/\1/p' "$1"); do
        echo $((0x$hex))
    done | sort -n | tr '\n' ' '
}

# slots_green_once TOOL_TXT COUNT: COUNT tiles turned green, each exactly once.
slots_green_once() {
    awk '/^[0-9:.]+  slot [0-9]+ / {
            slot = $3; green = ($4 == "green")
            if (green && !was[slot]) turned[slot]++
            was[slot] = green
        }
        END {
            for (slot in turned) { slots++; if (turned[slot] != 1) twice++ }
            exit !(slots == count && twice == 0)
        }' count="$2" "$1"
}

# panel_green TOOL_TXT: how many tiles the panel the tool prints as it closes shows green.
panel_green() {
    grep -E '^[0-9]+ (white|yellow|green|red) ' "$1" | grep -oE '(^| )[0-9]+ green ' | wc -l
}

# figures NAME TOOL_TXT MICE_TXT SLOTS WAITS_MS: prints when the last mouse arrived and when
# SLOTS slots were bound (the SLOTS-th tile to show its arrival; the unattended mode presses Start All in
# that same moment), and the time from there to the last green tile as a ratio to the waits
# one burn must make, WAITS_MS (the slots burn in parallel). Sets $ratio ("" when a figure is
# missing). Times are the wall clock both logs print.
figures() {
    line=$(awk -v slots="$4" -v waits="$5" '
        function s(t,  p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
        FNR == 1 { file++ }
        file == 1 && /^[0-9:.]+  slot [0-9]+ +yellow +Device[0-9]+ Arrival/ {
            if (!seen[$3]++ && ++bound == slots) allBound = s($1)
        }
        file == 1 && /^[0-9:.]+  slot [0-9]+ +green / { lastGreen = s($1) }
        file == 2 && /^event: [0-9:.]+ (plugged mouse|mouse [0-9]+ is back)/ {
            arrivals[++n] = s($2)
        }
        END {
            if (allBound == "" || lastGreen == "") exit 1
            for (i = 1; i <= n; i++) if (arrivals[i] <= allBound) lastArrival = arrivals[i]
            if (lastArrival == "") exit 1
            # A run across midnight.
            if (allBound < lastArrival) allBound += 86400
            if (lastGreen < allBound) lastGreen += 86400
            printf "%.2f %.2f %.2f\n", allBound - lastArrival, lastGreen - allBound,
                (lastGreen - allBound) * 1000 / waits
        }' "$2" "$3") || line=""
    if [ -z "$line" ]; then
        ratio=""
        echo "FIGURE: $1: no figures (no arrival, binding or green tile found)"
        return
    fi
    set -- "$1" $line "$5"
    ratio=$4
    echo "FIGURE: $1: last arrival to all bound $2 s; Start All to the last green $3 s," \
        "$4 x the $(awk -v w="$5" 'BEGIN { printf "%.2f", w / 1000 }') s of waits of one burn"
}

# within LIMIT VALUE: VALUE <= LIMIT, both decimal.
within() { [ -n "$2" ] && awk -v l="$1" -v v="$2" 'BEGIN { exit !(v <= l) }'; }

begin() {  # begin NAME: a fresh folder /tmp/NAME for the scenario's logs; sets $dir
    dir=/tmp/$1
    mkdir -p "$dir"
    tool_log=$dir/tool.txt
    logs="$logs $dir/mice.txt $tool_log"
    nodes_before=$(hidraw_count)
    started=$(uptime_s)
    echo "vm: --- $1"
}

finish() {  # finish NAME: the end of a scenario
    echo "vm: $1 took $(since "$started") s"
    [ "$failures" -eq "$failures_before" ] || show "$tool_log" 60
}

# --- scenarios -------------------------------------------------------------------------------

scenario_hot_plug() {
    begin hot-plug
    start_mice "$dir" --mice 16 --app 8 --first-ms 300 --interval-ms 100
    config "$dir"
    run_tool "$dir" 16 60
    check "hot-plug: uhid-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "hot-plug: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "hot-plug: counters read Success: 16 Fail: 0" \
        grep -q '^Success: 16   Fail: 0$' "$dir/tool.txt"
    check "hot-plug: 16 mice hold image crc $EXPECTED_CRC, 24 blocks written, 23 read, burned" \
        check_mice "$dir/mice.txt" 16 1 ""
    check "hot-plug: serial numbers 1 ... 16 in the information blocks ($serials)" \
        test "$serials" = "$(seq 1 16 | tr '\n' ' ')"
    check "hot-plug: mouse 8 arrived in application mode and was switched to its loader" \
        grep -q '^mouse 8 mode=isp state=present switched=yes ' "$dir/mice.txt"
    green=$(panel_green "$dir/tool.txt")
    check "hot-plug: the panel ends with 16 green tiles ($green)" test "$green" -eq 16
    figures hot-plug "$dir/tool.txt" "$dir/mice.txt" 16 "$BurnWaitsMs"
    # Sixteen mice burn in parallel: one after another would take sixteen times the waits.
    check "hot-plug: Start All to the last green within 4 x the waits of one burn ($ratio)" \
        within 4 "$ratio"
}

scenario_pull() {
    begin pull
    start_mice "$dir" --mice 16 --pull 6:10 --interval-ms 10
    check "pull: 32 hidraw nodes for 16 mice" wait_for 20 test_nodes $((nodes_before + 32))
    config "$dir"
    run_tool "$dir" 16 60
    check "pull: uhid-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "pull: mptool-console exit status 1, not every mouse succeeded (got $status)" \
        test "$status" -eq 1
    check "pull: counters read Success: 15 Fail: 1" \
        grep -q '^Success: 15   Fail: 1$' "$dir/tool.txt"
    check "pull: mouse 6 left after 10 blocks; the other 15 burned as in the hot-plug run" \
        check_mice "$dir/mice.txt" 16 1 "6=pulled:1:10:0"
    # The pulled mouse's slot is the one whose serial number no mouse received. Fifteen
    # numbers that leave exactly one of 1 ... 16 out are distinct and in range.
    missing=""
    for n in $(seq 1 16); do
        case " $serials " in *" $n "*) ;; *) missing="$missing $n" ;; esac
    done
    missing=${missing# }
    check "pull: 15 serial numbers, 1 ... 16 less $missing ($serials)" \
        test "$(count_words "$serials") $(count_words "$missing")" = "15 1"
    # Its worker fails the write and paints the tile red; the removal then makes it "No
    # device" on white. When the removal is handled before the red is painted, the panel goes
    # straight to white, so either may be the last word; green never is.
    tile=$(tile_lines "$dir/tool.txt" "$missing")
    echo "vm: tile $missing, last painted: $(echo "$tile" | tail -n 1)"
    check "pull: the pulled mouse's tile $missing failed, never green" \
        pulled_tile_failed "$missing" "$tile"
    figures pull "$dir/tool.txt" "$dir/mice.txt" 16 "$BurnWaitsMs"
}
pulled_tile_failed() {  # pulled_tile_failed SLOT TILE_LINES
    case "$(echo "$2" | tail -n 1)" in
        "slot $1 "*" red "*"Send data fail"* | "slot $1 "*" white "*"No device"*) ;;
        *) return 1 ;;
    esac
    ! echo "$2" | grep -q ' green '
}

scenario_two_stage() {
    begin two-stage
    start_mice "$dir" --mice 16 --restart-after-erase --restart-ms 1000 --interval-ms 10
    check "two-stage: 32 hidraw nodes for 16 mice" wait_for 20 test_nodes $((nodes_before + 32))
    config "$dir" '[Firmware]\nCheckIsp=1\n'
    # Two burns per mouse: a machine loaded by other builds took 68 s.
    run_tool "$dir" 16 120
    check "two-stage: uhid-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "two-stage: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "two-stage: counters read Success: 16 Fail: 0" \
        grep -q '^Success: 16   Fail: 0$' "$dir/tool.txt"
    restarts=$(grep -c 'restarts after its erase$' "$dir/mice.txt")
    check "two-stage: every mouse restarted once, after its erase stage ($restarts)" \
        test "$restarts" -eq 16
    check "two-stage: 16 mice erased twice, written, read back and burned once, image $EXPECTED_CRC" \
        check_mice "$dir/mice.txt" 16 2 ""
    check "two-stage: one serial number each, 16 distinct ($serials)" \
        eval 'test "$(count_words "$serials")" -eq 16 && distinct "$serials"'
    check "two-stage: the green tiles show the serial numbers the mice hold" \
        test "$(green_serials "$dir/tool.txt")" = "$serials"
    check "two-stage: 16 slots turned green, each once" slots_green_once "$dir/tool.txt" 16
    green=$(panel_green "$dir/tool.txt")
    check "two-stage: the panel ends with 16 green tiles ($green)" test "$green" -eq 16
    figures two-stage "$dir/tool.txt" "$dir/mice.txt" 16 "$TwoStageWaitsMs"
}

scenario_silent() {
    begin silent
    start_mice "$dir" --mice 16 --mute 5:10 --interval-ms 10
    check "silent: 32 hidraw nodes for 16 mice" wait_for 20 test_nodes $((nodes_before + 32))
    config "$dir"
    # The bound: every write attempt on the silent mouse waits out the kernel's timeout, and
    # while it waits the hidraw layer lets no other request through; on top comes one burn of
    # the others, allowed 15 s under emulation.
    bound=$((WriteAttempts * KernelTimeoutS + 15))
    run_tool "$dir" 16 90
    check "silent: uhid-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    echo "vm: silent: the run took $took s; bound $bound s"
    check "silent: mptool-console exit status 1, not every mouse succeeded (got $status)" \
        test "$status" -eq 1
    check "silent: counters read Success: 15 Fail: 1" \
        grep -q '^Success: 15   Fail: 1$' "$dir/tool.txt"
    check "silent: mouse 5 fell silent after 10 blocks; the other 15 burned as usual" \
        check_mice "$dir/mice.txt" 16 1 "5=silent:1:10:0"
    red=$(grep -E '^[0-9:.]+  slot [0-9]+ +red +Send data fail' "$dir/tool.txt" |
        awk '{ print $3 }' | sort -u | tr '\n' ' ')
    check "silent: one slot failed with \"Send data fail\" (slots: $red)" \
        test "$(count_words "$red")" -eq 1
    check "silent: that slot never turned green" \
        eval '! tile_lines "$dir/tool.txt" "${red% }" | grep -q " green "'
    quiet=$(grep -m1 'answers nothing' "$dir/mice.txt" | awk '{ print $2 }')
    failed=$(grep -m1 -E '^[0-9:.]+  slot [0-9]+ +red +Send data fail' "$dir/tool.txt" |
        awk '{ print $1 }')
    to_red=$(awk -v a="$quiet" -v b="$failed" 'BEGIN {
        split(a, p, ":"); split(b, q, ":")
        if (a == "" || b == "") exit
        d = (q[1] * 3600 + q[2] * 60 + q[3]) - (p[1] * 3600 + p[2] * 60 + p[3])
        printf "%.1f", d < 0 ? d + 86400 : d }')
    check "silent: the slot failed ${to_red:-?} s after the mouse fell silent, within $((
        WriteAttempts * KernelTimeoutS + 5)) s ($WriteAttempts attempts, ${KernelTimeoutS} s each)" \
        within $((WriteAttempts * KernelTimeoutS + 5)) "$to_red"
    check "silent: the whole run took $took s, within the bound of $bound s" within "$bound" "$took"
    figures silent "$dir/tool.txt" "$dir/mice.txt" 16 "$BurnWaitsMs"
}

scenario_twenty() {
    begin twenty
    # Mouse N sits on port 21 - N: the four mice that come after the first sixteen sort first
    # in the tool's listing. They arrive once the first sixteen are being burned (erased), and
    # mice 17 and 19 are pulled and plugged in again while those wait out their erase and
    # while they are written.
    start_mice "$dir" --mice 20 --reverse-ports --first-ms 300 --interval-ms 60 \
        --hold-back 17 --replug 17:300 --replug 19:2300
    config "$dir"
    run_tool "$dir" 16 60
    check "twenty: uhid-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "twenty: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "twenty: counters read Success: 16 Fail: 0" \
        grep -q '^Success: 16   Fail: 0$' "$dir/tool.txt"
    replugs=$(grep -c 'to be plugged in again$' "$dir/mice.txt")
    check "twenty: mice 17 and 19 were pulled and plugged in again ($replugs)" \
        test "$replugs" -eq 2
    check "twenty: mice 1 ... 16 burned, 17 ... 20 never touched" \
        check_mice "$dir/mice.txt" 20 1 \
        "17=present:0:0:0 18=present:0:0:0 19=present:0:0:0 20=present:0:0:0"
    check "twenty: serial numbers 1 ... 16 ($serials)" \
        test "$serials" = "$(seq 1 16 | tr '\n' ' ')"
    # Once bound, no tile may be unbound (white) or stopped by what the other mice do.
    check "twenty: no bound tile was unbound or stopped" \
        awk '/^[0-9:.]+  slot / && / yellow / { bound[$3] = 1 }
             /^[0-9:.]+  slot / && bound[$3] && (/ white / || / Stop/) { bad = 1; print }
             END { exit bad }' "$dir/tool.txt"
    green=$(panel_green "$dir/tool.txt")
    check "twenty: the panel ends with 16 green tiles ($green)" test "$green" -eq 16
    figures twenty "$dir/tool.txt" "$dir/mice.txt" 16 "$BurnWaitsMs"
}

scenario_replug() {
    begin replug
    config "$dir" '[Firmware]\nCheckIsp=1\n'
    start_tool "$dir" 1
    # Held while the mouse is away, the tool hears of the removal only once the mouse is back:
    # the order a busy station sees.
    start_mice "$dir" --mice 1 --first-ms 300 --restart-after-erase --away-ms 1:0 --hold "$tool"
    wait_tool 30
    check "replug: uhid-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    back=$(grep -m1 'back at once' "$dir/mice.txt")
    echo "vm: ${back:-the mouse never came back at once}"
    # The tool keeps a bound mouse's nodes open until it hears of the removal, so the kernel
    # cannot hand their numbers out again: the mouse comes back at once under new names (with
    # the nodes closed, as before, it got the same ones).
    check "replug: the mouse came back at once, before the tool heard of its leaving" \
        eval 'echo "$back" | grep -qE "nodes [a-z0-9+]+, before [a-z0-9+]+\$"'
    check "replug: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "replug: counters read Success: 1 Fail: 0" \
        grep -q '^Success: 1   Fail: 0$' "$dir/tool.txt"
    check "replug: the waiting slot resumed: erased twice, written, read back, burned once" \
        check_mice "$dir/mice.txt" 1 2 ""
    figures replug "$dir/tool.txt" "$dir/mice.txt" 1 "$TwoStageWaitsMs"
}

scenario_permission() {
    begin permission
    mkdir -p /etc
    echo 'root:x:0:0:root:/tmp:/bin/sh' >/etc/passwd
    echo 'operator:x:1000:1000:line operator:/tmp:/bin/sh' >>/etc/passwd
    printf 'root:x:0:\noperator:x:1000:\nplugdev:x:46:operator\n' >/etc/group
    chown 1000:1000 "$dir"
    start_mice "$dir" --mice 3 --interval-ms 10
    check "permission: 6 hidraw nodes for 3 mice" wait_for 20 test_nodes $((nodes_before + 6))
    modes=$(stat -c '%a %u:%g' /dev/hidraw* | sort -u | tr '\n' ' ')
    check "permission: the nodes are root's, mode 0600 ($modes)" test "$modes" = "600 0:0 "

    # No access: the tool must say so and bind nothing. It waits for mice it cannot see, so it
    # is ended once it has looked (its start-up scans) and had time to say it.
    mkdir -p "$dir/denied" "$dir/granted"
    chown 1000:1000 "$dir/denied" "$dir/granted"
    config "$dir/denied"
    chown 1000:1000 "$dir/denied/config.ini"  # the serial numbers are saved there
    start_tool "$dir/denied" 3 operator
    wait_for 10 eval 'grep -q "^[0-9:.]*  slot 16 " "$dir/denied/tool.txt"'
    sleep 2
    kill -TERM "$tool"
    wait "$tool"
    tool_log=$dir/granted/tool.txt
    logs="$logs $dir/denied/tool.txt $tool_log"
    denied=$(grep '^mptool: no permission to open ' "$dir/denied/tool.txt")
    echo "$denied"
    owners=""
    for node in $(echo "$denied" | sed -n 's|^mptool: no permission to open /dev/\(hidraw[0-9]*\) .*|\1|p')
    do
        owners="$owners $(sed -n 's/^HID_PHYS=//p' "/sys/class/hidraw/$node/device/uevent")"
    done
    check "permission: one line per mouse, each naming a node and the README section" \
        eval 'test "$(echo "$denied" | grep -c "see README: Access to the mice (udev rule)$")" \
            -eq 3 && test "$(count_words "$(sorted "$owners")")" -eq 3 &&
            test "$(for o in $owners; do echo "$o"; done | sort -u | wc -l)" -eq 3'
    notices=$(grep -v '^mptool: ' "$dir/denied/tool.txt" | grep -c 'No permission to open')
    check "permission: the window said it once, naming the README section ($notices)" \
        eval 'test "$notices" -eq 1 && grep -v "^mptool: " "$dir/denied/tool.txt" |
            grep "No permission to open /dev/hidraw" |
            grep -q "section \"Access to the mice (udev rule)\""'
    check "permission: nothing was bound" \
        eval '! grep -qE "^[0-9:.]+  slot [0-9]+ +yellow" "$dir/denied/tool.txt"'

    # As the udev rule does: the operator's group may read and write the mice's nodes.
    chgrp plugdev /dev/hidraw*
    chmod 0660 /dev/hidraw*
    config "$dir/granted"
    chown 1000:1000 "$dir/granted/config.ini"
    start_tool "$dir/granted" 3 operator
    wait_tool 60
    check "permission: uhid-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/granted/tool.txt"
    check "permission: with access, exit status 0 (got $status)" test "$status" -eq 0
    check "permission: with access, counters read Success: 3 Fail: 0" \
        grep -q '^Success: 3   Fail: 0$' "$dir/granted/tool.txt"
    check "permission: with access, no permission line and no notice" \
        eval '! grep -q "No permission\|no permission" "$dir/granted/tool.txt"'
    check "permission: the 3 mice were burned only with access, serial numbers 1 ... 3" \
        eval 'check_mice "$dir/mice.txt" 3 1 "" && test "$serials" = "1 2 3 "'
    figures permission "$tool_log" "$dir/mice.txt" 3 "$BurnWaitsMs"
}


# --- the same line on the kernel's USB stack ---------------------------------------------------
# Each mouse a USB gadget on a dummy_hcd controller of its own (usb-gadget-mice); the tool
# speaks to the loaders through usbfs. Loaded once, by the first scenario that needs it.

UsbControllers=20
UsbTimeoutS=2  # the tool's timeout of one request through usbfs (device/usb/UsbHidSystem.h)
usb_loaded=0
load_usb() {
    [ "$usb_loaded" = 0 ] || return 0
    usb_loaded=1
    for module in usb-common usbcore usbhid configfs udc-core libcomposite usb_f_fs; do
        insmod "/modules/$module.ko" || fail "load module $module"
    done
    insmod /modules/dummy_hcd.ko num=$UsbControllers || fail "load module dummy_hcd"
    mkdir -p /sys/kernel/config
    mount -t configfs none /sys/kernel/config 2>/dev/null || true
    check "the USB stack: $UsbControllers dummy_hcd device controllers" \
        wait_for 10 eval 'test "$(ls /sys/class/udc | grep -c dummy_udc)" -eq $UsbControllers'
}
# loaders_present N: N boot loaders are attached to the host side.
loaders_present() {
    count=0
    for ids in /sys/bus/usb/devices/*/idVendor; do
        [ -e "$ids" ] || continue
        [ "$(cat "$ids")" = 0603 ] && count=$((count + 1))
    done
    [ "$count" -eq "$1" ]
}
# spoke_usbfs TOOL_TXT: the tool spoke to every loader through usbfs: it never said it fell
# back to hidraw, nor that it could not take a loader over.
spoke_usbfs() { ! grep -qE 'spoken to through hidraw|cannot take over' "$1"; }
# seconds_between TIME_A TIME_B: B - A in seconds, both HH:MM:SS.mmm.
seconds_between() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a == "" || b == "") exit
        split(a, p, ":"); split(b, q, ":")
        d = (q[1] * 3600 + q[2] * 60 + q[3]) - (p[1] * 3600 + p[2] * 60 + p[3])
        printf "%.2f", d < 0 ? d + 86400 : d }'
}
# bound_to_last_green TOOL_TXT SLOTS: seconds from the SLOTS-th slot bound (Start All) to the
# last green tile.
bound_to_last_green() {
    awk -v slots="$2" '
        function s(t,  p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
        /^[0-9:.]+  slot [0-9]+ +yellow +Device[0-9]+ Arrival/ {
            if (!seen[$3]++ && ++bound == slots) allBound = s($1)
        }
        /^[0-9:.]+  slot [0-9]+ +green / { lastGreen = s($1) }
        END {
            if (allBound == "" || lastGreen == "") exit 1
            if (lastGreen < allBound) lastGreen += 86400
            printf "%.2f\n", lastGreen - allBound
        }' "$1"
}

# usb_burn NAME MICE_ARGS...: the tool and usb-gadget-mice with MICE_ARGS, 16 mice, the
# common checks of a run where every mouse is burned.
usb_sixteen_checks() {  # usb_sixteen_checks NAME
    check "$1: usb-gadget-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "$1: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "$1: counters read Success: 16 Fail: 0" grep -q '^Success: 16   Fail: 0$' "$dir/tool.txt"
    check "$1: every loader spoken to through usbfs" spoke_usbfs "$dir/tool.txt"
}

scenario_usb_sixteen() {
    begin usb-sixteen
    load_usb
    start_gadgets "$dir" --mice 16 --app 8 --first-ms 300 --interval-ms 100
    config "$dir"
    run_tool "$dir" 16 90
    usb_sixteen_checks usb-sixteen
    check "usb-sixteen: 16 mice hold image crc $EXPECTED_CRC, 24 blocks written, 23 read, burned" \
        check_mice "$dir/mice.txt" 16 1 ""
    check "usb-sixteen: serial numbers 1 ... 16 in the information blocks ($serials)" \
        test "$serials" = "$(seq 1 16 | tr '\n' ' ')"
    check "usb-sixteen: mouse 8 arrived in its product firmware and was switched to its loader" \
        grep -q '^mouse 8 mode=isp state=present switched=yes ' "$dir/mice.txt"
    green=$(panel_green "$dir/tool.txt")
    check "usb-sixteen: the panel ends with 16 green tiles ($green)" test "$green" -eq 16
    latency=$(sed -n 's/^mptool: usbfs: //p' "$dir/tool.txt")
    echo "FIGURE: usb-sixteen: usbfs latency: ${latency:-none reported}"
    figures usb-sixteen "$dir/tool.txt" "$dir/mice.txt" 16 "$BurnWaitsMs"
    check "usb-sixteen: Start All to the last green within 4 x the waits of one burn ($ratio)" \
        within 4 "$ratio"
}

scenario_usb_pull() {
    begin usb-pull
    load_usb
    start_gadgets "$dir" --mice 16 --pull 6:10 --interval-ms 10
    check "usb-pull: 16 loaders attached" wait_for 30 loaders_present 16
    config "$dir"
    run_tool "$dir" 16 90
    check "usb-pull: usb-gadget-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "usb-pull: mptool-console exit status 1 (got $status)" test "$status" -eq 1
    check "usb-pull: counters read Success: 15 Fail: 1" \
        grep -q '^Success: 15   Fail: 1$' "$dir/tool.txt"
    check "usb-pull: mouse 6 left after 10 blocks; the other 15 burned" \
        check_mice "$dir/mice.txt" 16 1 "6=pulled:1:10:0"
    check "usb-pull: every loader spoken to through usbfs" spoke_usbfs "$dir/tool.txt"
    figures usb-pull "$dir/tool.txt" "$dir/mice.txt" 16 "$BurnWaitsMs"
}

scenario_usb_two_stage() {
    begin usb-two-stage
    load_usb
    # The loader restarts 2.3 s after its first erase, once the tool's 2 s wait is over.
    start_gadgets "$dir" --mice 16 --restart-after-erase 2300 --restart-ms 1000 --interval-ms 10
    check "usb-two-stage: 16 loaders attached" wait_for 30 loaders_present 16
    config "$dir" '[Firmware]\nCheckIsp=1\n'
    run_tool "$dir" 16 90
    check "usb-two-stage: usb-gadget-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "usb-two-stage: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "usb-two-stage: counters read Success: 16 Fail: 0" \
        grep -q '^Success: 16   Fail: 0$' "$dir/tool.txt"
    restarts=$(grep -c 'restarts after its erase$' "$dir/mice.txt")
    check "usb-two-stage: every mouse restarted once, after its erase stage ($restarts)" \
        test "$restarts" -eq 16
    check "usb-two-stage: 16 mice erased twice, written, read back and burned once" \
        check_mice "$dir/mice.txt" 16 2 ""
    check "usb-two-stage: 16 slots turned green, each once" slots_green_once "$dir/tool.txt" 16
    check "usb-two-stage: every loader spoken to through usbfs" spoke_usbfs "$dir/tool.txt"
    figures usb-two-stage "$dir/tool.txt" "$dir/mice.txt" 16 "$TwoStageWaitsMs"
}

# silent_run NAME ARGS...: sixteen gadget mice (ARGS add a silent one and a plug), the tool
# until it is done; sets $healthy, the seconds from Start All to the last green tile.
silent_run() {
    name=$1
    shift
    sub=$dir/$name
    mkdir -p "$sub"
    logs="$logs $sub/mice.txt $sub/tool.txt"
    start_gadgets "$sub" --interval-ms 10 "$@"
    check "$name: 16 loaders attached" wait_for 30 loaders_present 16
    config "$sub"
    run_tool "$sub" 16 120
    echo "vm: $name: the tool ran $took s"
    check "$name: usb-gadget-mice printed its summary" stop_mice "$sub"
    tail -n 3 "$sub/tool.txt"
    grep '^mptool' "$sub/tool.txt" | head -n 5
    healthy=$(bound_to_last_green "$sub/tool.txt" 16) || healthy=""
    tool_log=$sub/tool.txt
}
# silent_checks NAME: the silent mouse failed, alone, the other fifteen burned; sets $to_red.
silent_checks() {
    check "$1: mptool-console exit status 1 (got $status)" test "$status" -eq 1
    check "$1: counters read Success: 15 Fail: 1" grep -q '^Success: 15   Fail: 1$' "$sub/tool.txt"
    check "$1: mouse 5 fell silent after 10 blocks; the other 15 burned as usual" \
        check_mice "$sub/mice.txt" "$2" 1 "5=silent:1:10:0 17=present:0:0:0"
    quiet=$(grep -m1 'answers nothing' "$sub/mice.txt" | awk '{ print $2 }')
    failed=$(grep -m1 -E '^[0-9:.]+  slot [0-9]+ +red +Send data fail' "$sub/tool.txt" |
        awk '{ print $1 }')
    to_red=$(seconds_between "$quiet" "$failed")
}

scenario_usb_silent() {
    begin usb-silent
    load_usb
    silent_run usb-silent-baseline --mice 16
    check "usb-silent-baseline: counters read Success: 16 Fail: 0" \
        grep -q '^Success: 16   Fail: 0$' "$sub/tool.txt"
    baseline=$healthy
    silent_run usb-silent-mouse --mice 16 --mute 5:10
    silent_checks usb-silent-mouse 16
    check "usb-silent-mouse: every loader spoken to through usbfs" spoke_usbfs "$sub/tool.txt"
    alone=$healthy
    alone_red=$to_red
    silent_run usb-silent-plug --mice 17 --mute 5:10 --plug-when-silent 17
    silent_checks usb-silent-plug 17
    plugged=$(grep -m1 'plugged mouse 17' "$sub/mice.txt" | awk '{ print $2 }')
    check "usb-silent-plug: mouse 17 was plugged in while mouse 5 was silent ($plugged)" \
        test -n "$plugged"
    with_plug=$healthy
    plug_red=$to_red
    ratio_alone=$(awk -v a="$alone" -v b="$baseline" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b }')
    ratio_plug=$(awk -v a="$with_plug" -v b="$baseline" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b }')
    echo "FIGURE: usb-silent: the 15 healthy slots' Start All to last green ${alone:-?} s with a" \
        "silent mouse, ${baseline:-?} s without: ${ratio_alone:-?} x (goal <= 1.05)"
    echo "FIGURE: usb-silent: the same with a mouse plugged in while it is silent ${with_plug:-?} s:" \
        "${ratio_plug:-?} x (goal <= 1.05)"
    echo "FIGURE: usb-silent: the silent slot turned red ${alone_red:-?} s after the mouse fell" \
        "silent (${plug_red:-?} s with the plug)"
    # The ratios are figures, not checks: runs one after another on a shared machine under
    # emulation differ by more than the goal. The slot's own failure has a bound: five write
    # attempts, each ending at the tool's usbfs timeout, with room for emulation.
    check "usb-silent: the silent slot turned red within $((WriteAttempts * UsbTimeoutS + 20)) s \
(${alone_red:-?} s, ${plug_red:-?} s with the plug)" \
        eval 'within $((WriteAttempts * UsbTimeoutS + 20)) "$alone_red" &&
            within $((WriteAttempts * UsbTimeoutS + 20)) "$plug_red"'
}

scenario_usb_silent_hidraw() {
    begin usb-silent-hidraw
    load_usb
    # As a station without access to usbfs runs: every report through hidraw and usbhid.
    silent_run usb-silent-hidraw-baseline --mice 16
    baseline=$healthy
    MPTOOL_HID_BACKEND=hidraw
    export MPTOOL_HID_BACKEND
    silent_run usb-silent-hidraw-mouse --mice 17 --mute 5:10 --plug-when-silent 17
    unset MPTOOL_HID_BACKEND
    silent_checks usb-silent-hidraw-mouse 17
    stalled=$healthy
    ratio=$(awk -v a="$stalled" -v b="$baseline" 'BEGIN { if (a != "" && b > 0) printf "%.2f", a / b }')
    echo "FIGURE: usb-silent-hidraw: with hidraw forced, the 15 healthy slots' Start All to last" \
        "green ${stalled:-?} s with a silent mouse and a plug, ${baseline:-?} s without:" \
        "${ratio:-?} x; the silent slot turned red after ${to_red:-?} s"
}

scenario_usb_twenty() {
    begin usb-twenty
    load_usb
    start_gadgets "$dir" --mice 20 --reverse-ports --first-ms 300 --interval-ms 60 \
        --hold-back 17 --replug 17:300 --replug 19:2300
    config "$dir"
    run_tool "$dir" 16 90
    check "usb-twenty: usb-gadget-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "usb-twenty: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "usb-twenty: counters read Success: 16 Fail: 0" \
        grep -q '^Success: 16   Fail: 0$' "$dir/tool.txt"
    check "usb-twenty: mice 1 ... 16 burned, 17 ... 20 never touched" \
        check_mice "$dir/mice.txt" 20 1 \
        "17=present:0:0:0 18=present:0:0:0 19=present:0:0:0 20=present:0:0:0"
    check "usb-twenty: no bound tile was unbound or stopped" \
        awk '/^[0-9:.]+  slot / && / yellow / { bound[$3] = 1 }
             /^[0-9:.]+  slot / && bound[$3] && (/ white / || / Stop/) { bad = 1; print }
             END { exit bad }' "$dir/tool.txt"
    check "usb-twenty: every loader spoken to through usbfs" spoke_usbfs "$dir/tool.txt"
    figures usb-twenty "$dir/tool.txt" "$dir/mice.txt" 16 "$BurnWaitsMs"
}

scenario_usb_replug() {
    begin usb-replug
    load_usb
    # Pulled 1 s after it was plugged in (bound, not started), back on the same port 0.3 s later:
    # the slot must let the old attachment go and bind the mouse afresh.
    config "$dir"
    start_gadgets "$dir" --mice 1 --first-ms 300 --replug 1:1000
    check "usb-replug: the mouse was pulled and is back" \
        wait_for 30 eval 'grep -q "mouse 1 is back" "$dir/mice.txt"'
    check "usb-replug: 1 loader attached again" wait_for 30 loaders_present 1
    run_tool "$dir" 1 60
    check "usb-replug: usb-gadget-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "usb-replug: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "usb-replug: counters read Success: 1 Fail: 0" \
        grep -q '^Success: 1   Fail: 0$' "$dir/tool.txt"
    check "usb-replug: the mouse burned once" check_mice "$dir/mice.txt" 1 1 ""
    # Now while the tool holds it: pulled after it was bound, back on the same port, burned.
    mkdir -p "$dir/held"
    logs="$logs $dir/held/mice.txt $dir/held/tool.txt"
    config "$dir/held" '[Firmware]\nCheckIsp=1\n'
    start_gadgets "$dir/held" --mice 1 --first-ms 300 --restart-after-erase 2300 --restart-ms 300
    run_tool "$dir/held" 1 60
    tool_log=$dir/held/tool.txt
    check "usb-replug: the held mouse's summary" stop_mice "$dir/held"
    check "usb-replug: with the mouse held through usbfs, back on its port: exit status 0 ($status)" \
        test "$status" -eq 0
    check "usb-replug: erased twice, written, read back, burned once" \
        check_mice "$dir/held/mice.txt" 1 2 ""
    check "usb-replug: spoken to through usbfs" spoke_usbfs "$dir/held/tool.txt"
}

scenario_usb_permission() {
    begin usb-permission
    load_usb
    mkdir -p /etc
    echo 'root:x:0:0:root:/tmp:/bin/sh' >/etc/passwd
    echo 'operator:x:1000:1000:line operator:/tmp:/bin/sh' >>/etc/passwd
    printf 'root:x:0:\noperator:x:1000:\nplugdev:x:46:operator\n' >/etc/group
    chown 1000:1000 "$dir"
    start_gadgets "$dir" --mice 3 --interval-ms 10
    check "usb-permission: 3 loaders attached" wait_for 30 loaders_present 3
    check "usb-permission: their hidraw nodes are there" \
        wait_for 20 eval 'test "$(hidraw_count)" -ge 6'
    # The hidraw nodes opened to the operator as the rule does, the USB device nodes not:
    # the tool burns through hidraw and says once per mouse why.
    chgrp plugdev /dev/hidraw*
    chmod 0660 /dev/hidraw*
    mkdir -p "$dir/hidraw" "$dir/usbfs"
    chown 1000:1000 "$dir/hidraw" "$dir/usbfs"
    config "$dir/hidraw"
    chown 1000:1000 "$dir/hidraw/config.ini"
    start_tool "$dir/hidraw" 3 operator
    wait_tool 60
    tool_log=$dir/hidraw/tool.txt
    logs="$logs $dir/hidraw/tool.txt $dir/usbfs/tool.txt"
    check "usb-permission: without usbfs access, exit status 0 through hidraw ($status)" \
        test "$status" -eq 0
    said=$(grep -c 'cannot use /dev/bus/usb/.*(Permission denied); spoken to through hidraw' \
        "$dir/hidraw/tool.txt")
    check "usb-permission: said once per mouse why it uses hidraw ($said)" test "$said" -eq 3
    # As the rule does: the loaders' USB device nodes too.
    for ids in /sys/bus/usb/devices/*/idVendor; do
        [ "$(cat "$ids")" = 0603 ] || continue
        device=$(dirname "$ids")
        node=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$device/busnum")" "$(cat "$device/devnum")")
        chgrp plugdev "$node"
        chmod 0660 "$node"
    done
    config "$dir/usbfs"
    chown 1000:1000 "$dir/usbfs/config.ini"
    start_tool "$dir/usbfs" 3 operator
    wait_tool 60
    tool_log=$dir/usbfs/tool.txt
    check "usb-permission: usb-gadget-mice printed its summary" stop_mice "$dir"
    check "usb-permission: with usbfs access, exit status 0 ($status)" test "$status" -eq 0
    check "usb-permission: with usbfs access, every loader spoken to through usbfs" \
        spoke_usbfs "$dir/usbfs/tool.txt"
    check "usb-permission: the 3 mice erased and burned twice, once per run" \
        check_mice_twice "$dir/mice.txt"
}
# check_mice_twice FILE: each of 3 mice erased twice and burned twice, holding the image.
check_mice_twice() {
    [ "$(grep -cE "^mouse [0-9]+ mode=isp state=present switched=no erases=2 burns=2 closed=yes .* crc=$EXPECTED_CRC " "$1")" -eq 3 ] ||
        { show "$1" 10; return 1; }
}

# --- fixture mode: each tile one USB port -----------------------------------------------------

# controller_port K: the USB port a gadget on controller K (from 1, as usb-gadget-mice counts
# them) sits on, as the host side's sysfs names it: the root hub of dummy_hcd.(K-1), port 1.
controller_port() {
    for hub in /sys/devices/platform/dummy_hcd.$(($1 - 1))/usb*; do
        [ -e "$hub" ] || continue
        echo "${hub##*/usb}-1"
        return 0
    done
    return 1
}
# mouse_on MICE_TXT K: the summary line of the mouse on controller K.
mouse_on() { grep -E "^mouse [0-9]+ .* port=dummy_udc\.$(($2 - 1)) " "$1"; }
# socket_serials MICE_TXT SOCKETS: the mouse on controller K (K = 1 ... SOCKETS) holds the tool's
# image and serial number K, the one tile K hands out (serial numbers from 1).
socket_serials() {
    bad=""
    for socket in $(seq 1 "$2"); do
        line=$(mouse_on "$1" "$socket")
        case "$line" in
            *" burns=1 "*" info=5a:a5:01:02:01:00:"*" crc=$EXPECTED_CRC "*) ;;
            *) bad="$bad $socket:not-burned"; continue ;;
        esac
        info=${line#* info=5a:a5:01:02:01:00:}
        info=${info%% *}
        [ "$((0x${info%:*}${info#*:}))" -eq "$socket" ] || bad="$bad $socket:serial=$info"
    done
    [ -z "$bad" ] || { echo "vm: sockets whose mouse differs:$bad"; return 1; }
}
# untouched MICE_TXT K MODE: the mouse on controller K is still in MODE (isp or app), was never
# switched, erased, written, read or burned, and refused no report (none reached it).
untouched() {
    mouse_on "$1" "$2" |
        grep -qE "^mouse [0-9]+ mode=$3 state=present switched=no erases=0 burns=0 closed=[a-z]+ written=0 read=0 .* refused-sets=0$"
}
# said_once TOOL_TXT TEXT: the tool's log holds TEXT on exactly one line.
said_once() { [ "$(grep -cF "$2" "$1")" -eq 1 ]; }

scenario_usb_fixture() {
    begin usb-fixture
    load_usb
    # Mouse N is the N-th plugged in, on controller N of this list: the tray in no order. The
    # map's socket K is controller K's port for K = 1 ... 15; socket 16 names a port no hub
    # has; the mice on controllers 16 (a loader) and 17 (product firmware) are outside the map.
    order=7,3,12,1,15,9,5,14,2,11,6,16,4,10,13,8,17
    map='[Fixture]\n'
    for socket in $(seq 1 15); do map="${map}Slot$socket=$(controller_port "$socket")\n"; done
    map="${map}Slot16=30-1\n"
    config "$dir" "$map"
    start_gadgets "$dir" --mice 17 --controllers $order --app 17 --first-ms 300 --interval-ms 100
    run_tool "$dir" 15 90
    check "usb-fixture: usb-gadget-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "usb-fixture: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "usb-fixture: counters read Success: 15 Fail: 0" \
        grep -q '^Success: 15   Fail: 0$' "$dir/tool.txt"
    check "usb-fixture: the mouse on socket K's port was burned on tile K (serial number K)" \
        socket_serials "$dir/mice.txt" 15
    check "usb-fixture: tile 7 shows its socket's port $(controller_port 7)" \
        grep -q "slot 7 tip Port $(controller_port 7)\$" "$dir/tool.txt"
    p16=$(controller_port 16)
    p17=$(controller_port 17)
    check "usb-fixture: the loader on $p16, outside the map, was never touched" \
        untouched "$dir/mice.txt" 16 isp
    check "usb-fixture: the product-firmware mouse on $p17 was never switched" \
        untouched "$dir/mice.txt" 17 app
    check "usb-fixture: each mouse outside the map was told once, with its port" \
        eval 'said_once "$dir/tool.txt" "A mouse on USB port $p16 is not on a socket" &&
              said_once "$dir/tool.txt" "A mouse on USB port $p17 is not on a socket"'
    check "usb-fixture: the socket whose port has gone was told at start-up" \
        said_once "$dir/tool.txt" "Slot 16: its socket's USB port 30-1 is not on this station"
    check "usb-fixture: tile 16 never bound" eval '! grep -q "slot 16 .*Arrival" "$dir/tool.txt"'
    check "usb-fixture: every loader spoken to through usbfs" spoke_usbfs "$dir/tool.txt"
}

scenario_usb_teach() {
    begin usb-teach
    load_usb
    # Sixteen mice plugged in one at a time on the controllers in this order (two of them in
    # their product firmware), each once the tool asks for the next socket, as an operator
    # does: socket K must be the port of the K-th.
    order=11,4,16,2,9,14,1,7,13,5,10,3,15,8,12,6
    config "$dir"
    start_gadgets "$dir" --mice 16 --controllers $order --app 3 --app 9 \
        --plug-when-asked "$dir"
    command="exec mptool-console --teach-fixture --exit-when-done --config $dir/config.ini"
    sh -c "$command" >"$dir/tool.txt" 2>&1 &
    tool=$!
    for socket in $(seq 1 16); do
        wait_for 20 grep -qE "slot $socket +yellow +Plug in now" "$dir/tool.txt" || break
        touch "$dir/plug-$socket"
        [ "$socket" -eq 16 ] || wait_for 20 grep -qE "slot $socket +green +Taught" "$dir/tool.txt" ||
            break
    done
    wait_tool 60
    check "usb-teach: usb-gadget-mice printed its summary" stop_mice "$dir"
    tail -n 5 "$dir/tool.txt"
    check "usb-teach: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "usb-teach: the map was saved with all sixteen sockets" \
        grep -q "fixture map saved in .*: 16 of 16 sockets" "$dir/tool.txt"
    expected="" taught=""
    socket=0
    for controller in $(echo "$order" | tr , " "); do
        socket=$((socket + 1))
        expected="$expected Slot$socket=$(controller_port "$controller")"
        taught="$taught $(grep -E "^Slot$socket=" "$dir/config.ini" | tr -d '\r')"
    done
    check "usb-teach: config.ini holds the map of the plug order ($taught)" \
        test "$taught" = "$expected"
    untaught=""
    for controller in $(seq 1 16); do
        mode=isp
        case ",3,9," in *",$(mouse_on "$dir/mice.txt" "$controller" | cut -d' ' -f2),"*) mode=app ;; esac
        untouched "$dir/mice.txt" "$controller" "$mode" || untaught="$untaught $controller"
    done
    check "usb-teach: no mouse heard a report while teaching (${untaught:- all untouched})" \
        test -z "$untaught"
}

main() {
    echo "vm: init started $(uptime_s) s after boot, kernel $(uname -r)"
    # The tool says at exit how fast the loaders answered through usbfs.
    export MPTOOL_REPORT_LATENCY=1
    for module in hid uhid hid-generic; do
        insmod "/modules/$module.ko" || fail "load module $module"
    done
    check "/dev/uhid is there once the modules are loaded" wait_for 5 test -c /dev/uhid
    [ -n "$EXPECTED_CRC" ] || fail "EXPECTED_CRC missing from the kernel command line"

    for scenario in $(echo "${SCENARIOS:-$AllScenarios}" | tr + " "); do
        failures_before=$failures
        case "$scenario" in
            hot-plug) scenario_hot_plug ;;
            pull) scenario_pull ;;
            two-stage) scenario_two_stage ;;
            silent) scenario_silent ;;
            twenty) scenario_twenty ;;
            replug) scenario_replug ;;
            permission) scenario_permission ;;
            usb-sixteen) scenario_usb_sixteen ;;
            usb-pull) scenario_usb_pull ;;
            usb-two-stage) scenario_usb_two_stage ;;
            usb-silent) scenario_usb_silent ;;
            usb-silent-hidraw) scenario_usb_silent_hidraw ;;
            usb-twenty) scenario_usb_twenty ;;
            usb-replug) scenario_usb_replug ;;
            usb-permission) scenario_usb_permission ;;
            usb-fixture) scenario_usb_fixture ;;
            usb-teach) scenario_usb_teach ;;
            *) fail "no scenario '$scenario' (known: $AllScenarios)" ;;
        esac
        finish "$scenario"
    done

    if [ "$VM_VERBOSE" = 1 ]; then
        for log in $logs; do [ -f "$log" ] && show "$log" 1000; done
    fi
    if [ "$failures" -eq 0 ] && [ "$passes" -gt 0 ]; then
        echo "VM-RESULT: PASS ($passes checks, $(uptime_s) s after boot)"
    else
        echo "VM-RESULT: FAIL ($failures of $((passes + failures)) checks failed)"
    fi
}

# A shell error in the checks must end the run with a verdict, never kill init (a panic).
(main)
echo "vm: checks ended with status $?"
poweroff -f
