# SPDX-License-Identifier: MIT
# Times the parts of a test run and prints them as a table at its end, also
# when the run fails, so that a slow part is seen the day it appears.
# Sourced by scripts/test.sh and scripts/test-windows.sh; a script started by
# another adds its parts to its parent's table ($KORVANE_PARTS_FILE) and
# leaves the printing to it.
parts_owner=0
if [ -z "${KORVANE_PARTS_FILE:-}" ]; then
  KORVANE_PARTS_FILE=$(mktemp /tmp/korvane-parts.XXXXXX)
  export KORVANE_PARTS_FILE
  parts_owner=1
fi
parts_current=
parts_started=0
parts_run_started=$SECONDS

parts_add() {  # NAME SECONDS OUTCOME
  printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$KORVANE_PARTS_FILE"
}

# part NAME COMMAND...: COMMAND, timed as NAME. Its failure ends the run
# (set -e) and the table names it.
part() {
  local name=$1; shift
  echo "== $name"
  parts_current=$name
  parts_started=$SECONDS
  "$@"
  parts_add "$name" $((SECONDS - parts_started)) ok
  parts_current=
}

# background NAME COMMAND...: COMMAND started now beside what follows, its
# output in a log of its own; collect NAME waits for it.
declare -A parts_pids parts_logs
background() {
  local name=$1; shift
  local log
  log=$(mktemp /tmp/korvane-part.XXXXXX)
  (
    started=$SECONDS
    status=0
    "$@" >"$log" 2>&1 || status=$?
    parts_add "$name (in the background)" $((SECONDS - started)) \
      "$([ "$status" = 0 ] && echo ok || echo "FAILED ($status)")"
    exit "$status"
  ) &
  parts_pids[$name]=$!
  parts_logs[$name]=$log
  echo "== $name: started in the background (log: $log)"
}

# collect NAME: waits for the background part NAME; the wait is timed as a
# part of its own. On failure, prints its log's end and returns its status.
collect() {
  local name=$1 status=0 started=$SECONDS
  wait "${parts_pids[$name]}" || status=$?
  unset "parts_pids[$name]"
  parts_add "waiting for $name" $((SECONDS - started)) "$([ "$status" = 0 ] && echo ok || echo "FAILED ($status)")"
  if [ "$status" != 0 ]; then
    echo "== $name: FAILED ($status); the end of its log (${parts_logs[$name]}):" >&2
    tail -n 40 "${parts_logs[$name]}" >&2
  else
    rm -f "${parts_logs[$name]}"
  fi
  return "$status"
}

# From the EXIT trap: the table, with the part that was running when the
# run failed.
parts_report() {
  local status=${1:-$?}
  [ -z "$parts_current" ] || parts_add "$parts_current" $((SECONDS - parts_started)) "FAILED ($status)"
  parts_current=
  [ "$parts_owner" = 1 ] || return 0
  local total=$((SECONDS - parts_run_started))
  echo
  echo "== Time per part (wall clock; background parts overlap the others; share of the whole run)"
  awk -F'\t' -v total="$total" '
    { printf "%-58s %6d s %4d%%  %s\n", $1, $2, total ? 100 * $2 / total : 0, $3 }
    END { printf "%-58s %6d s (%d min %d s)\n", "whole run", total, total / 60, total % 60 }
  ' "$KORVANE_PARTS_FILE"
  rm -f "$KORVANE_PARTS_FILE"
}
