#!/usr/bin/env bash
# Burns virtual mice inside a small virtual machine: fetches Debian's generic kernel through
# apt (kept in WORK/cache; its cloud flavour has no USB gadget support), packs busybox, the
# kernel's HID, USB host and gadget modules, uhid-mice, usb-gadget-mice and mptool-console with
# their libraries into an initramfs, boots it under qemu and reads the machine's PASS/FAIL
# lines from its serial console (tests/system/vm-init.sh does the work inside, one scenario
# after another). See docs/vm-test.md.
#
# usage: vm-burn.sh --tool MPTOOL_CONSOLE --mice UHID_MICE --gadgets USB_GADGET_MICE
#                   --image FIRMWARE_BIN --work DIR
#                   [--scenario NAME]... [--vm-seconds N] [--prepare-only | --boot-only]
#   --scenario NAME  run this scenario (repeatable; default: all of them, in one machine)
#   --vm-seconds N   the machine is given up after N seconds (default 170)
#   --prepare-only   fetch the kernel and pack the initramfs, boot nothing
#   --boot-only      boot the initramfs an earlier --prepare-only packed
set -Eeuo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool="" mice="" gadgets="" image="" vm_seconds=170 work="" scenarios="" prepare=1 boot=1
while [ $# -gt 0 ]; do
    case "$1" in
        --tool) tool=$2 ;;
        --mice) mice=$2 ;;
        --gadgets) gadgets=$2 ;;
        --image) image=$2 ;;
        --work) work=$2 ;;
        --scenario) scenarios="${scenarios:+$scenarios }$2" ;;
        --vm-seconds) vm_seconds=$2 ;;
        --prepare-only) boot=0; shift; continue ;;
        --boot-only) prepare=0; shift; continue ;;
        *) echo "vm-burn: unknown argument '$1'" >&2; exit 2 ;;
    esac
    shift 2
done
for file in "$tool" "$mice" "$gadgets" "$image"; do
    [ -f "$file" ] || { echo "vm-burn: missing file '$file'" >&2; exit 2; }
done
[ -n "$work" ] || { echo "vm-burn: --work DIR is needed" >&2; exit 2; }
[ "$prepare$boot" != 00 ] || { echo "vm-burn: --prepare-only or --boot-only, not both" >&2; exit 2; }
case "$scenarios" in *[!a-z\ -]*) echo "vm-burn: bad scenario name" >&2; exit 2 ;; esac
case "$vm_seconds" in '' | *[!0-9]*) echo "vm-burn: bad --vm-seconds" >&2; exit 2 ;; esac

die() { echo "vm-burn: FAILED: $*" >&2; exit 1; }
trap 'die "unexpected failure at line $LINENO of $0"' ERR
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
job_start=$(now)
is_root() { [ "$(id -u)" -eq 0 ]; }

prepare_machine() {
    # --- packages ------------------------------------------------------------------------
    missing=()
    command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
    [ -x /bin/busybox ] || missing+=(busybox-static)
    if [ ${#missing[@]} -gt 0 ]; then
        is_root || die "missing ${missing[*]}; install them (scripts/install-deps.sh) or run as root"
        echo "vm-burn: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q || die "apt-get update failed (network?)"
        apt-get install -y -q --no-install-recommends "${missing[@]}" ||
            die "apt-get install ${missing[*]} failed (network?)"
    fi

    # --- kernel and modules, fetched once into the cache ----------------------------------
    cache="$work/cache"
    # In the order they load: each after the modules it needs (the package carries no
    # modules.dep; depmod makes it on installation).
    modules=(hid uhid hid-generic usb-common usbcore usbhid configfs udc-core libcomposite
        usb_f_fs dummy_hcd)
    module_paths=('drivers/hid/hid.ko' 'drivers/hid/uhid.ko' 'drivers/hid/hid-generic.ko'
        'drivers/usb/common/usb-common.ko' 'drivers/usb/core/usbcore.ko'
        'drivers/hid/usbhid/usbhid.ko' 'fs/configfs/configfs.ko'
        'drivers/usb/gadget/udc/udc-core.ko' 'drivers/usb/gadget/libcomposite.ko'
        'drivers/usb/gadget/function/usb_f_fs.ko' 'drivers/usb/gadget/udc/dummy_hcd.ko')
    flavour=linux-image-amd64
    kernel_ready() {
        [ -f "$cache/vmlinuz" ] && [ -f "$cache/flavour" ] || return 1
        [ "$(cat "$cache/flavour")" = "$flavour" ] || return 1
        for module in "${modules[@]}"; do [ -f "$cache/$module.ko" ] || return 1; done
    }
    kernel_package() {
        # The meta package names the current kernel; no version is written down here.
        { apt-cache depends "$flavour" 2>/dev/null || true; } |
            awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
    }
    if ! kernel_ready; then
        package=$(kernel_package)
        if [ -z "$package" ]; then
            is_root || die "apt knows no $flavour; run apt-get update as root"
            apt-get update -q || die "apt-get update failed (network?)"
            package=$(kernel_package)
        fi
        [ -n "$package" ] || die "apt-cache depends $flavour names no kernel package"
        echo "vm-burn: fetching $package"
        rm -rf "$cache" "$cache.new"
        mkdir -p "$cache.new"
        (cd "$cache.new" && apt-get download -q "$package") ||
            die "apt-get download $package failed (network?)"
        deb=$(ls "$cache.new"/*.deb)
        wanted=('./boot/vmlinuz-*')
        for path in "${module_paths[@]}"; do wanted+=("*/kernel/$path*"); done
        dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$cache.new" --wildcards "${wanted[@]}" ||
            die "$deb does not hold the kernel and its HID and USB modules"
        mv "$cache.new"/boot/vmlinuz-* "$cache.new/vmlinuz"
        for module in "${modules[@]}"; do
            found=$(find "$cache.new" -name "$module.ko*" -path '*/kernel/*' | head -n 1)
            case "$found" in
                *.ko) mv "$found" "$cache.new/$module.ko" ;;
                *.ko.xz) /bin/busybox unxz -c "$found" >"$cache.new/$module.ko" ;;
                *) die "no usable $module module in $deb (found '$found')" ;;
            esac
        done
        echo "$package" >"$cache.new/package"
        echo "$flavour" >"$cache.new/flavour"
        rm -rf "$deb" "$cache.new/boot" "$cache.new/lib" "$cache.new/usr"
        mv "$cache.new" "$cache"
    fi
    echo "vm-burn: kernel $(cat "$cache/package" 2>/dev/null || echo '(cached)')"

    # --- the image the tool burns, and its checksum -----------------------------------------
    [ "$(stat -c %s "$image")" -eq 11500 ] || die "$image is not the 11,500-byte firmware image"
    # The tool burns the image followed by 276 zero bytes; gzip's trailer starts with the
    # CRC-32 of its input, the same checksum uhid-mice reports.
    expected_crc=$({ cat "$image"; head -c 276 /dev/zero; } | gzip -c | tail -c 8 |
        od -An -tx4 -N4 | tr -d ' \n')
    echo "vm-burn: image $image, crc of the burned 11,776 bytes $expected_crc"

    # --- initramfs ---------------------------------------------------------------------------
    root="$work/root"
    rm -rf "$root"
    mkdir -p "$root"/{bin,dev,proc,sys,tmp,modules}
    # copy_with_libraries PROGRAM NAME: into /bin, its libraries at the paths the loader knows.
    copy_with_libraries() {
        cp "$1" "$root/bin/$2"
        # Lines "name => /path (addr)" and "/path (addr)"; a static program lists none.
        { ldd "$1" 2>/dev/null || true; } |
            awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' |
            while read -r library; do
                mkdir -p "$root$(dirname "$library")"
                cp -L "$library" "$root$library"
            done
    }
    copy_with_libraries /bin/busybox busybox
    for applet in $(/bin/busybox --list); do
        [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
    done
    copy_with_libraries "$tool" mptool-console
    copy_with_libraries "$mice" uhid-mice
    copy_with_libraries "$gadgets" usb-gadget-mice
    for module in "${modules[@]}"; do cp "$cache/$module.ko" "$root/modules/"; done
    cp "$here/vm-init.sh" "$root/init"
    chmod 755 "$root/init"
    (cd "$root" && find . | /bin/busybox cpio -o -H newc 2>/dev/null) |
        gzip -1 >"$work/initramfs.gz"
    echo "$expected_crc" >"$work/expected-crc"
    echo "vm-burn: initramfs $(du -h "$work/initramfs.gz" | cut -f1)," \
        "ready $(seconds_since "$job_start") s after the start"
}

if [ "$prepare" = 1 ]; then
    prepare_machine
fi
[ "$boot" = 1 ] || exit 0
[ -f "$work/initramfs.gz" ] && [ -f "$work/expected-crc" ] && [ -f "$work/cache/vmlinuz" ] ||
    die "nothing prepared in $work: run with --prepare-only first"
expected_crc=$(cat "$work/expected-crc")
cache="$work/cache"

# --- boot ----------------------------------------------------------------------------------
# Software emulation unless MPTOOL_VM_KVM=1 asks for KVM and it can be had: CI machines often
# have no KVM, and a nested one may accept a machine yet never run its kernel (seen on the build
# machines). The checks measure behaviour, and their bounds hold under emulation.
label=$(echo "${scenarios:-all}" | tr ' ' '+')
log="$work/console-$label.log"
status_file="$work/qemu-$label.status"
verbose=""
[ "${MPTOOL_VM_VERBOSE:-0}" != 1 ] || verbose="VM_VERBOSE=1"  # every log of the runs
# The kernel hands NAME=VALUE words to init's environment; a list goes with '+' for spaces.
chosen=""
[ -z "$scenarios" ] || chosen="SCENARIOS=$(echo "$scenarios" | tr ' ' '+')"
accel=(-accel tcg -cpu max)
kvm_usable() {  # a machine with nothing in it starts and quits
    [ -c /dev/kvm ] && [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
    echo quit | timeout 20 qemu-system-x86_64 -accel kvm -machine none -nodefaults \
        -display none -monitor stdio >/dev/null 2>&1
}
if [ "${MPTOOL_VM_KVM:-0}" = 1 ] && kvm_usable; then
    accel=(-accel kvm -cpu host)
fi
echo "vm-burn: qemu with ${accel[1]}"
vm_start=$(now)
# The console's terminal controls and carriage returns are dropped, so the log greps cleanly.
{
    qemu_status=0
    timeout "$vm_seconds" qemu-system-x86_64 "${accel[@]}" -m 512M -smp 1 \
        -nodefaults -no-user-config -nographic -serial stdio -no-reboot \
        -kernel "$cache/vmlinuz" -initrd "$work/initramfs.gz" \
        -append "console=ttyS0 quiet loglevel=3 panic=-1 EXPECTED_CRC=$expected_crc $chosen $verbose" \
        </dev/null 2>&1 || qemu_status=$?
    echo "$qemu_status" >"$status_file"
} | sed -u 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g; s/\r//g' | tee "$log"
qemu_status=$(cat "$status_file")
echo "vm-burn: virtual machine ran $(seconds_since "$vm_start") s;" \
    "whole job $(seconds_since "$job_start") s"

[ "$qemu_status" -ne 124 ] || die "the virtual machine did not finish within $vm_seconds s"
[ "$qemu_status" -eq 0 ] || die "qemu ended with status $qemu_status"
if grep -q '^FAIL:' "$log"; then die "the machine reported failed checks (above)"; fi
grep -q '^VM-RESULT: PASS' "$log" || die "the machine ended without reporting success"
echo "vm-burn: all checks passed ($(grep -c '^PASS:' "$log") PASS lines)"
