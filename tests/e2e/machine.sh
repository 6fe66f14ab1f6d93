#!/usr/bin/env bash
# Runs the Linux lane's program as on a machine of its own: in a session of its
# own (and, where the system allows it, a process namespace whose only processes
# are these, so that the process check sees no other test's "blender.exe").
#   machine.sh LEFTOVER_FILE PROGRAM [IMAGE]
# IMAGE, when given, is started first and runs until the program has ended (a
# host application that is open). Exits with the program's exit code and writes
# to LEFTOVER_FILE the processes of the session that outlived the program, one
# "PID COMMAND LINE" a line.
leftover=$1 program=$2 image=${3:-}
other=""
if [ -n "$image" ]; then
  "$image" 600 &
  other=$!
fi
"$program" &
wait $!
code=$?
pgrep -a -s 0 >"$leftover.all"
awk -v self="$$" -v other="${other:-none}" '$1 != self && $1 != other' "$leftover.all" >"$leftover"
rm -f "$leftover.all"
[ -z "$other" ] || kill "$other"
exit "$code"
