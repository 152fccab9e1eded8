#!/usr/bin/env bash
# Round trips of the session through a real Secret Service. Each phase runs in a private D-Bus
# session with HOME and the XDG folders in a temporary folder:
#   keyring  an unlocked gnome-keyring-daemon: round trip, then a locked collection;
#   hung     a Secret Service that is activated but never answers.
# Exits 77 (skipped) when no Secret Service can be started here; it never passes silently.
set -uo pipefail

binary=$1
phase=${ZELK_KEYRING_PHASE:-}

bus_config() {  # file, service directory
    cat >"$1" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/bus</listen>
  <servicedir>$2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

name_has_owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'
}

if [ -z "$phase" ]; then
    for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed, so no Secret Service can be started"
            exit 77
        fi
    done
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    mkdir -p "$tmp/home" "$tmp/run" "$tmp/bus" "$tmp/none" "$tmp/hung"
    chmod 700 "$tmp/run"
    bus_config "$tmp/keyring.conf" "$tmp/none"
    bus_config "$tmp/hung.conf" "$tmp/hung"
    cat >"$tmp/hang.sh" <<HANG
#!/bin/sh
echo \$\$ > "$tmp/hang.pid"
exec sleep 60
HANG
    chmod +x "$tmp/hang.sh"
    printf '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=%s\n' "$tmp/hang.sh" \
        >"$tmp/hung/org.freedesktop.secrets.service"

    run_phase() {  # phase, bus config
        env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" \
            XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config" \
            XDG_CACHE_HOME="$tmp/home/.cache" ZELK_KEYRING_PHASE="$1" ZELK_TEST_KEYRING=private \
            ZELK_TMP="$tmp" ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
            dbus-run-session --config-file="$2" -- "$0" "$binary"
    }
    run_phase keyring "$tmp/keyring.conf"
    rc=$?
    if [ $rc -ne 0 ]; then
        exit $rc
    fi
    run_phase hung "$tmp/hung.conf"
    rc=$?
    if [ -s "$tmp/hang.pid" ]; then
        kill "$(cat "$tmp/hang.pid")" 2>/dev/null
    fi
    exit $rc
fi

tmp=$ZELK_TMP
case "$phase" in
keyring)
    printf 'zelk-test-password' |
        gnome-keyring-daemon --foreground --components=secrets --unlock >"$tmp/keyring.log" 2>&1 &
    keyring_pid=$!
    trap 'kill $keyring_pid 2>/dev/null; wait $keyring_pid 2>/dev/null' EXIT
    for _ in $(seq 100); do
        name_has_owner && break
        kill -0 $keyring_pid 2>/dev/null || break
        sleep 0.1
    done
    if ! name_has_owner; then
        echo "SKIP: gnome-keyring-daemon did not provide a Secret Service:"
        cat "$tmp/keyring.log"
        exit 77
    fi
    "$binary" --gtest_filter='SecretService.*' || exit 1
    "$binary" --gtest_filter='LockedKeyring.*' || exit 1
    ;;
hung)
    "$binary" --gtest_filter='HungKeyring.*' || exit 1
    ;;
esac
exit 0
