# Sourced by the test scripts: named checks, counted, and the closing line.
passed=0
failed=0

# Counts a check and names it when it fails; its status is the check's, for
# a caller that has more to tell about a failure.
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $what"
    failed=$((failed + 1))
    return 1
  fi
}

report() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
