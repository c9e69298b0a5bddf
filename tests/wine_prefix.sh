#!/bin/sh
# Sets up the Wine prefix that the Windows suite runs in, or stops what the
# set-up started.
#
#   tests/wine_prefix.sh start|stop LOG WINESERVER WINEBOOT
#
# The first program that Wine starts in a new prefix sets it up and says so
# on standard error, which the tests compare: the prefix is booted before any
# of them runs.  Left to itself, a Wine server exits a few seconds after its
# last program, and a program that starts while it goes cannot reach it and
# fails: one server stays up for the whole suite.  One that was already
# running, someone else's, is used and left as it was.  Wine's services
# outlive wineboot under a kept server and would hold CTest's output pipe
# open, so everything goes to LOG.  The server cannot start in a prefix
# whose folder does not exist yet, where Wine itself would make it as it
# starts a program: the folder is made first, as Wine makes it.
set -u
log=$2 wineserver=$3 wineboot=$4
case $1 in
start)
  mkdir -p "${WINEPREFIX:-$HOME/.wine}" || exit 1
  status=0
  "$wineserver" -p >"$log" 2>&1 || status=$?
  case $status in
  0) : >"$log.started" ;;
  2) rm -f "$log.started" ;; # a server is running already
  *) cat "$log"; exit 1 ;;
  esac
  "$wineboot" -i >>"$log" 2>&1 || { cat "$log"; exit 1; }
  ;;
stop)
  if [ -e "$log.started" ]; then
    rm -f "$log.started"
    "$wineserver" -k
  fi
  ;;
esac
