# shellcheck shell=bash
# Sourced by the window tests: one named comparison per check, counted in `failures`, so that a run
# reports every check before it fails.
failures=0
check() { # check <description> <actual> <expected>
    if [ "$2" == "$3" ]; then
        echo "ok   - $1"
    else
        echo "FAIL - $1"
        echo "       expected: $3"
        echo "       actual:   $2"
        failures=$((failures + 1))
    fi
}
