# Sourced by the listener benches (listen-latency.sh, listen-jitter.sh and the others) once ROOT,
# BUILD, TXT and WORK are set: the programs they start, their log, and the sender they all begin
# with.

# shellcheck source=scripts/stop-by-pid.sh
. "$ROOT/scripts/stop-by-pid.sh"
PIDS=()
stop_started() {
  local pid
  for pid in "${PIDS[@]}"; do stop_by_pid "$pid" || true; done
}

log() { echo "$*" | tee -a "$TXT" >&2; }
log_machine() {
  log "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
}

# start_sender [ARGS...]: velmora-sender on a free port (on the private network's PC when
# scripts/lan-services.sh started one); sets port and token. Its standard input is
# SENDER_STDIN (a FIFO for --input stdin), else the null device.
start_sender() {
  local -a on_the_pc=()
  [[ -n "${VELMORA_PC_NETNS:-}" ]] && on_the_pc=(ip netns exec "$VELMORA_PC_NETNS")
  "${on_the_pc[@]}" "$BUILD/velmora-sender" --no-gui --port 0 "$@" <"${SENDER_STDIN:-/dev/null}" \
    >"$WORK/sender.out" 2>"$WORK/sender.err" &
  PIDS+=($!)
  for _ in $(seq 100); do grep -q '^Payload: ' "$WORK/sender.out" && break; sleep 0.1; done
  port=$(sed -n 's|^Local service: http://.*:\([0-9]*\)$|\1|p' "$WORK/sender.out")
  token=$(sed -n 's|^Payload: .*[?&]token=\([A-Za-z0-9]*\).*|\1|p' "$WORK/sender.out")
  [[ -n "$port" && -n "$token" ]] || { cat "$WORK/sender.err" >&2; exit 1; }
}
