# Sourced by the scripts that need a screen of their own.
#
# start_private_display WIDTHxHEIGHT LOG_FILE
#   Starts Xvfb (GLX on, no TCP, a fresh cookie, no reset) on a display number that no
#   X server answers on yet, and waits until the server reached there is ours.
#   A shared build machine may run X servers whose lock files this file system
#   cannot see, and a server's host-based access list may not admit local
#   clients in a sandbox; the cookie and the check cover both. Exports DISPLAY
#   and XAUTHORITY and sets PRIVATE_DISPLAY_PID; returns 1, with the server's
#   and the last client's words in LOG_FILE, when no display could be had.
# stop_private_display
#   Ends that server.

start_private_display() {
  local size=$1 log=$2 first n waited auth
  PRIVATE_DISPLAY_PID=""
  auth=$(mktemp "${TMPDIR:-/tmp}/quarn-xauth.XXXXXX")
  PRIVATE_DISPLAY_AUTH=$auth
  # Far from the numbers desktops and xvfb-run take, and spread so that runs
  # side by side rarely try the same one.
  first=$((200 + RANDOM % 600))
  for n in $(seq "$first" $((first + 20))); do
    [ -e "/tmp/.X$n-lock" ] && continue
    XAUTHORITY=/dev/null xdpyinfo -display ":$n" >/dev/null 2>&1 && continue
    xauth -q -f "$auth" add ":$n" . "$(mcookie)" >>"$log" 2>&1
    echo "== Xvfb :$n" >>"$log"
    # -noreset: by default the server resets when its last client leaves, and
    # our own check is that client; a program connecting during that reset is
    # dropped ("Failed to open display").
    Xvfb ":$n" -auth "$auth" -noreset -screen 0 "${size}x24" +extension GLX -nolisten tcp >>"$log" 2>&1 &
    PRIVATE_DISPLAY_PID=$!
    for waited in $(seq 1 150); do
      if XAUTHORITY=$auth xdpyinfo -display ":$n" 2>"$log.client" | grep -q "dimensions: *$size pixels"; then
        rm -f "$log.client"
        export DISPLAY=":$n" XAUTHORITY=$auth
        return 0
      fi
      kill -0 "$PRIVATE_DISPLAY_PID" 2>/dev/null || break
      sleep 0.1
    done
    { echo "== no answer on :$n after $waited tries; the client said:"; cat "$log.client"; } >>"$log"
    rm -f "$log.client"
    end_private_xvfb
  done
  rm -f "$auth"
  return 1
}

stop_private_display() {
  end_private_xvfb
  [ -z "${PRIVATE_DISPLAY_AUTH:-}" ] || rm -f "$PRIVATE_DISPLAY_AUTH"
  PRIVATE_DISPLAY_AUTH=""
}

end_private_xvfb() {
  if [ -n "${PRIVATE_DISPLAY_PID:-}" ]; then
    kill "$PRIVATE_DISPLAY_PID" 2>/dev/null || true
    wait "$PRIVATE_DISPLAY_PID" 2>/dev/null || true
  fi
  PRIVATE_DISPLAY_PID=""
}
