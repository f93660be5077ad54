# The checks of a shell test: check CONDITION WHAT runs the condition (a command, as a
# string) and prints "ok: WHAT" or "FAILED: WHAT", counting the failures in $failures,
# which the test looks at in the end. Sourced.
failures=0
check() {
    if eval "$1"; then
        echo "ok: $2"
    else
        echo "FAILED: $2"
        failures=$((failures + 1))
    fi
}
