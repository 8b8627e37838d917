#!/bin/sh
# /init of the test machine (busybox sh). Loads the kernel's HID modules, plugs virtual mice
# in through uhid (uhid-mice) and burns them with mptool-console on the real hidraw backend,
# twice:
#   hot-plug: the tool waits, sixteen mice arrive one by one, the eighth running its product
#             firmware, which the tool must switch into its loader before burning it;
#   pull:     sixteen mice wait for the tool, and mouse 6 is pulled out after its tenth
#             image block: its tile fails, the other fifteen must not notice.
# Every check prints "PASS: ..." or "FAIL: ..."; the last line is "VM-RESULT: PASS" or
# "VM-RESULT: FAIL"; then the machine powers off. From the kernel command line:
# EXPECTED_CRC, the CRC-32 of the image the tool burns (the host computes it from the
# build's image file); VM_VERBOSE=1 prints every log of both runs at the end.

export PATH=/bin
export LANG=C LC_ALL=C  # the tool's texts in English
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp

passes=0
failures=0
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
    echo "---- last $2 lines of $1"
    tail -n "$2" "$1"
    echo "----"
}
hidraw_count() {
    count=0
    for node in /dev/hidraw*; do [ -e "$node" ] && count=$((count + 1)); done
    echo "$count"
}
wait_for() {  # wait_for SECONDS COMMAND [ARGS]: polls every 50 ms; no udev daemon here
    limit=$(($1 * 20))
    shift
    while ! "$@"; do
        limit=$((limit - 1))
        [ "$limit" -gt 0 ] || return 1
        usleep 50000
    done
}

# run_tool DIR: mptool-console on the real backend with DIR/config.ini (serial numbers from
# 1, sensor direction 0, so the sensor byte is 1); sets $status.
run_tool() {
    printf '[Device]\nSerial number=1\nsensor direct=0\n' >"$1/config.ini"
    timeout 60 mptool-console --start-all=16 --exit-when-done --config "$1/config.ini" \
        >"$1/tool.txt" 2>&1
    status=$?
}

# stop_mice PID FILE: ends uhid-mice; true once its summary is complete.
stop_mice() {
    kill -TERM "$1"
    wait "$1"
    grep -q '^end$' "$2"
}

# check_mice FILE PULLED: the summary uhid-mice printed. Every mouse but PULLED (0: none) must
# be in its loader, erased, written and read back once with no block repeated (a disturbed
# transfer would have been retried), burned and closed once, hold the tool's image, and carry
# the rewritten information block: its four kept bytes, then sensor byte 1, 0, serial high,
# serial low. PULLED must have left after its tenth block, burned nothing. Leaves the serial
# numbers found, sorted, in $serials.
check_mice() {
    serials=""
    bad=""
    seen=0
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
        if [ "$number" = "$2" ]; then
            [ "$state $written $burns" = "pulled 10 0" ] || bad="$bad $number:$fields"
            continue
        fi
        expected="isp present 1 1 yes 24 23 $EXPECTED_CRC"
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
    [ "$seen" -eq 16 ] || bad="$bad (the summary lists $seen mice)"
    serials=$(for s in $serials; do echo "$s"; done | sort -n | tr '\n' ' ')
    if [ -n "$bad" ]; then
        echo "vm: mice that differ from [$expected]:$bad"
        show "$1" 40
        return 1
    fi
}

main() {
    echo "vm: init started $(uptime_s) s after boot, kernel $(uname -r)"
    for module in hid uhid hid-generic; do
        insmod "/modules/$module.ko" || fail "load module $module"
    done
    check "/dev/uhid is there once the modules are loaded" wait_for 5 test -c /dev/uhid
    [ -n "$EXPECTED_CRC" ] || fail "EXPECTED_CRC missing from the kernel command line"

    # --- hot-plug: the tool waits, the mice arrive one by one
    mkdir -p /tmp/hotplug
    started=$(uptime_s)
    uhid-mice --mice 16 --app 8 --first-ms 300 --interval-ms 100 >/tmp/hotplug/mice.txt 2>&1 &
    mice=$!
    run_tool /tmp/hotplug
    check "hot-plug: uhid-mice printed its summary" stop_mice "$mice" /tmp/hotplug/mice.txt
    echo "vm: hot-plug run took $(since "$started") s"
    tail -n 5 /tmp/hotplug/tool.txt
    check "hot-plug: mptool-console exit status 0 (got $status)" test "$status" -eq 0
    check "hot-plug: counters read Success: 16 Fail: 0" \
        grep -q '^Success: 16   Fail: 0$' /tmp/hotplug/tool.txt
    check "hot-plug: 16 mice hold image crc $EXPECTED_CRC, 24 blocks written, 23 read, burned" \
        check_mice /tmp/hotplug/mice.txt 0
    check "hot-plug: serial numbers 1 ... 16 in the information blocks ($serials)" \
        test "$serials" = "$(seq 1 16 | tr '\n' ' ')"
    check "hot-plug: mouse 8 arrived in application mode and was switched to its loader" \
        grep -q '^mouse 8 mode=isp state=present switched=yes ' /tmp/hotplug/mice.txt
    [ "$failures" -eq 0 ] || show /tmp/hotplug/tool.txt 60

    # --- pull: the mice wait for the tool, one leaves mid-write
    mkdir -p /tmp/pull
    before=$(hidraw_count)
    uhid-mice --mice 16 --pull 6:10 --interval-ms 10 >/tmp/pull/mice.txt 2>&1 &
    mice=$!
    check "pull: 32 hidraw nodes for 16 mice" wait_for 20 test_nodes $((before + 32))
    started=$(uptime_s)
    run_tool /tmp/pull
    check "pull: uhid-mice printed its summary" stop_mice "$mice" /tmp/pull/mice.txt
    echo "vm: pull run took $(since "$started") s"
    tail -n 5 /tmp/pull/tool.txt
    check "pull: mptool-console exit status 1, not every mouse succeeded (got $status)" \
        test "$status" -eq 1
    check "pull: counters read Success: 15 Fail: 1" \
        grep -q '^Success: 15   Fail: 1$' /tmp/pull/tool.txt
    check "pull: mouse 6 left after 10 blocks; the other 15 burned as in the hot-plug run" \
        check_mice /tmp/pull/mice.txt 6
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
    tile=$(grep -E "^[0-9:.]+  slot $missing +" /tmp/pull/tool.txt | sed 's/^[0-9:.]*  //')
    echo "vm: tile $missing, last painted: $(echo "$tile" | tail -n 1)"
    check "pull: the pulled mouse's tile $missing failed, never green" \
        pulled_tile_failed "$missing" "$tile"
    [ "$failures" -eq 0 ] || show /tmp/pull/tool.txt 60

    if [ "$VM_VERBOSE" = 1 ]; then
        for log in /tmp/hotplug/mice.txt /tmp/hotplug/tool.txt /tmp/pull/mice.txt \
            /tmp/pull/tool.txt; do
            show "$log" 1000
        done
    fi
    if [ "$failures" -eq 0 ] && [ "$passes" -gt 0 ]; then
        echo "VM-RESULT: PASS ($passes checks, $(uptime_s) s after boot)"
    else
        echo "VM-RESULT: FAIL ($failures of $((passes + failures)) checks failed)"
    fi
}

test_nodes() { [ "$(hidraw_count)" -eq "$1" ]; }
# shellcheck disable=SC2086 # splitting is the point
count_words() { set -- $1; echo $#; }
pulled_tile_failed() {  # pulled_tile_failed SLOT TILE_LINES
    case "$(echo "$2" | tail -n 1)" in
        "slot $1 "*" red "*"Send data fail"* | "slot $1 "*" white "*"No device"*) ;;
        *) return 1 ;;
    esac
    ! echo "$2" | grep -q ' green '
}

# A shell error in the checks must end the run with a verdict, never kill init (a panic).
(main)
echo "vm: checks ended with status $?"
poweroff -f
