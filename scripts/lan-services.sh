#!/usr/bin/env bash
# A private network on this machine, for what a phone on the LAN sees: the "PC" is a network
# namespace of our own, joined to this one by a veth pair on private addresses, so a program
# run there (the sender) is reached at an address that is neither loopback nor a name that
# browsers trust as secure. Nothing leaves the machine: the pair connects only to itself.
#
# Sourced:   . scripts/lan-services.sh; start_lan [DIR]; on_pc CMD...; ...; stop_lan
# Run:       eval "$(scripts/lan-services.sh start)"; ...; scripts/lan-services.sh stop [DIR]
# Fixture:   scripts/lan-services.sh fixture-start DIR; ...; scripts/lan-services.sh fixture-stop DIR
#            (what the build's CTest fixture "lan" runs; DIR/lan.env holds the settings below
#            as KEY=VALUE lines for the tests)
#
# Exports:   VELMORA_LAN_DIR; VELMORA_PC_NETNS (the namespace to run the PC's programs in),
#            VELMORA_PC_ADDRESS (the PC's address as the phone side reaches it),
#            VELMORA_PHONE_ADDRESS (this side's address, where stand-ins for the PC listen).
# Without the right to make namespaces (not root, no CAP_NET_ADMIN), it falls back to this
# computer's own name where that resolves to a loopback address: browsers do not count such a
# name as secure either. VELMORA_PC_NETNS is then empty and the phone side's address 127.0.0.1.

lan_name() {  # a short name for DIR, the same every time
    printf '%s' "$1" | sha256sum | cut -c1-6
}

# Runs CMD as a program of the PC.
on_pc() {
    if [ -n "${VELMORA_PC_NETNS:-}" ]; then
        ip netns exec "$VELMORA_PC_NETNS" "$@"
    else
        "$@"
    fi
}

start_lan() {
    local dir
    if [ -n "${1:-}" ]; then
        dir=$1
        mkdir -p "$dir" || return 1
    else
        dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-lan.XXXXXX") || return 1
    fi
    local name
    name=$(lan_name "$dir")
    local netns="velmora-pc-$name" host_end="vlmh$name" pc_end="vlmp$name"
    local subnet="10.213.$((16#${name:0:2}))"
    export VELMORA_LAN_DIR="$dir"
    if command -v ip >/dev/null && ip netns add "$netns" 2>"$dir/netns.err"; then
        echo "$netns" >"$dir/netns"
        if ! {
            ip link add "$host_end" type veth peer name "$pc_end" &&
                ip link set "$pc_end" netns "$netns" &&
                ip addr add "$subnet.1/24" dev "$host_end" &&
                ip link set "$host_end" up &&
                ip -n "$netns" link set lo up &&
                ip -n "$netns" addr add "$subnet.2/24" dev "$pc_end" &&
                ip -n "$netns" link set "$pc_end" up &&
                ip -n "$netns" route add default via "$subnet.1"
        }; then
            echo "lan-services: the veth pair between this side and $netns could not be set up" >&2
            stop_lan
            return 1
        fi
        export VELMORA_PC_NETNS="$netns" VELMORA_PC_ADDRESS="$subnet.2" VELMORA_PHONE_ADDRESS="$subnet.1"
    else
        local own
        own=$(hostname)
        if ! getent ahostsv4 "$own" | awk '{print $1}' | grep -q '^127\.'; then
            echo "lan-services: no network namespace ($(cat "$dir/netns.err" 2>/dev/null)), and this" \
                "computer's name \"$own\" does not resolve to a loopback address" >&2
            return 1
        fi
        echo "lan-services: no network namespace ($(cat "$dir/netns.err" 2>/dev/null)); the PC is" \
            "reached by this computer's name, $own" >&2
        export VELMORA_PC_NETNS="" VELMORA_PC_ADDRESS="$own" VELMORA_PHONE_ADDRESS="127.0.0.1"
    fi
    printf 'VELMORA_PC_NETNS=%s\nVELMORA_PC_ADDRESS=%s\nVELMORA_PHONE_ADDRESS=%s\n' \
        "$VELMORA_PC_NETNS" "$VELMORA_PC_ADDRESS" "$VELMORA_PHONE_ADDRESS" >"$dir/lan.env"
}

stop_lan() {
    local dir="${VELMORA_LAN_DIR:-}"
    local netns="${VELMORA_PC_NETNS:-}"
    if [ -z "$netns" ] && [ -n "$dir" ] && [ -f "$dir/netns" ]; then
        netns=$(cat "$dir/netns")
    fi
    if [ -n "$netns" ] && ip netns list 2>/dev/null | grep -q "^$netns\b"; then
        # What still runs on the PC goes with it; the veth pair goes with its namespace.
        local pid
        for pid in $(ip netns pids "$netns" 2>/dev/null); do
            kill -9 "$pid" 2>/dev/null || true
        done
        ip netns del "$netns" 2>/dev/null || true
    fi
    case "$dir" in
        "${TMPDIR:-/tmp}"/velmora-*) rm -rf "$dir" ;;
        *) rm -f "$dir/netns" "$dir/lan.env" "$dir/netns.err" 2>/dev/null ;;
    esac
    unset VELMORA_LAN_DIR VELMORA_PC_NETNS VELMORA_PC_ADDRESS VELMORA_PHONE_ADDRESS
}

# Run as a program: "start" prints the environment to eval, "stop" reads it back.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case "${1:-}" in
        start)
            start_lan >&2 || exit 1
            printf 'export VELMORA_LAN_DIR=%q VELMORA_PC_NETNS=%q VELMORA_PC_ADDRESS=%q VELMORA_PHONE_ADDRESS=%q\n' \
                "$VELMORA_LAN_DIR" "$VELMORA_PC_NETNS" "$VELMORA_PC_ADDRESS" "$VELMORA_PHONE_ADDRESS"
            ;;
        fixture-start)
            VELMORA_LAN_DIR="${2:?fixture-start needs a directory}" VELMORA_PC_NETNS="" stop_lan
            start_lan "$2" || exit 1
            echo "lan-services: the tests' PC is $VELMORA_PC_ADDRESS${VELMORA_PC_NETNS:+ (network namespace $VELMORA_PC_NETNS)}"
            ;;
        fixture-stop)
            VELMORA_LAN_DIR="${2:?fixture-stop needs a directory}" VELMORA_PC_NETNS="" stop_lan
            ;;
        stop)
            if [ -n "${2:-}" ]; then
                VELMORA_LAN_DIR="$2"
                VELMORA_PC_NETNS=""
            fi
            stop_lan
            ;;
        *)
            echo "usage: $0 start | stop [DIR] | fixture-start DIR | fixture-stop DIR" >&2
            exit 2
            ;;
    esac
fi
