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
parts_failed=0
parts_run_started=$SECONDS

parts_add() {  # NAME SECONDS OUTCOME
  printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$KORVANE_PARTS_FILE"
}

parts_outcome() {  # STATUS
  if [ "$1" = 0 ]; then echo ok; else echo "FAILED ($1)"; fi
}

# part NAME COMMAND...: COMMAND, timed as NAME. A failure does not end the
# run: the table names it, the parts after it still run (so one failing
# suite does not hide how the others fare), and the run's status is a
# failure (parts_report).
part() {
  local name=$1 status=0; shift
  echo "== $name"
  parts_current=$name
  parts_started=$SECONDS
  "$@" || status=$?
  parts_add "$name" $((SECONDS - parts_started)) "$(parts_outcome "$status")"
  parts_current=
  if [ "$status" != 0 ]; then
    parts_failed=1
    echo "== $name: FAILED ($status); the run goes on with the other parts" >&2
  fi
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
    parts_add "$name (in the background)" $((SECONDS - started)) "$(parts_outcome "$status")"
    exit "$status"
  ) &
  parts_pids[$name]=$!
  parts_logs[$name]=$log
  echo "== $name: started in the background (log: $log)"
}

# collect NAME [all]: waits for the background part NAME; the wait is timed
# as a part of its own. On failure, prints its log's end (with "all", the
# whole log) and returns its status.
collect() {
  local name=$1 status=0 started=$SECONDS lines=40
  [ "${2:-}" != all ] || lines=+1
  wait "${parts_pids[$name]}" || status=$?
  unset "parts_pids[$name]"
  parts_add "waiting for $name" $((SECONDS - started)) "$(parts_outcome "$status")"
  if [ "$status" != 0 ]; then
    echo "== $name: FAILED ($status); $([ "$lines" = +1 ] && echo its log || echo the end of its log) (${parts_logs[$name]}):" >&2
    tail -n "$lines" "${parts_logs[$name]}" >&2
  else
    rm -f "${parts_logs[$name]}"
  fi
  return "$status"
}

# From the EXIT trap: the table, with the part that was running when the
# run was cut short (by a signal: "INTERRUPTED"). Returns the run's status:
# STATUS, or 1 when a part failed.
parts_report() {
  local status=${1:-$?}
  if [ -n "$parts_current" ]; then
    parts_add "$parts_current" $((SECONDS - parts_started)) \
      "$([ "$status" = 0 ] && echo INTERRUPTED || echo "FAILED ($status)")"
    parts_failed=1
  fi
  parts_current=
  local result=$status
  [ "$result" != 0 ] || result=$parts_failed
  [ "$parts_owner" = 1 ] || return "$result"
  local total=$((SECONDS - parts_run_started))
  echo
  echo "== Time per part (wall clock; background parts overlap the others; share of the whole run)"
  awk -F'\t' -v total="$total" -v status="$status" '
    { printf "%-58s %6d s %4d%%  %s\n", $1, $2, total ? 100 * $2 / total : 0, $3 }
    $3 != "ok" { failed++ }
    END {
      printf "%-58s %6d s (%d min %d s)\n", "whole run", total, total / 60, total % 60
      if (failed) printf "== %d of %d parts FAILED\n", failed, NR
      if (status != 0) printf "== the run ended early (status %d)\n", status
      else if (!failed) printf "== every part ok\n"
    }
  ' "$KORVANE_PARTS_FILE"
  rm -f "$KORVANE_PARTS_FILE"
  return "$result"
}
