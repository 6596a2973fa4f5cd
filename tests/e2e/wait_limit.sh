# Sourced by the window tests: one limit for every wait, so a loaded machine makes them slower,
# never red. Waits poll; LUMETRA_E2E_WAIT_SECONDS overrides the limit.
E2E_WAIT_SECONDS=${LUMETRA_E2E_WAIT_SECONDS:-120}
export LUMETRA_E2E_WAIT_SECONDS=$E2E_WAIT_SECONDS

# Starts a wait; `waiting` is true until the limit has passed since then.
start_wait() {
    wait_deadline=$((SECONDS + E2E_WAIT_SECONDS))
}
waiting() {
    [ "$SECONDS" -lt "$wait_deadline" ]
}

# Removes a test's folder once the window's helper processes, which may still be writing their
# caches for a moment after the window closed, have let go of it.
remove_test_folder() { # remove_test_folder <folder>
    start_wait
    until rm -rf "$1" 2>/dev/null; do
        waiting || { rm -rf "$1"; return; }
        sleep 0.2
    done
}
