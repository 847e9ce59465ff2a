# Sourced by display tests: ends the test's own background children and waits for them, so that
# nothing of theirs still writes in the test's home when it is removed. A child that ignores
# SIGTERM for 5 s is killed.
stop_children() {
  local pid state
  for pid in "$@"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || break
      [ -z "$state" ] || [ "$state" = Z ] && break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
