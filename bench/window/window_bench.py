#!/usr/bin/python3
"""The window's figures for bench/report.py, on the X display in DISPLAY (a private
Xvfb with Mesa's software renderer), each repeated REPS times:

  first_frame          seconds from starting the program to its first frame (the
                       window's fill at a point below the header)
  first_frame_instant  the same for the same build with discovery answering at once
  idle_cpu             % of one core the program uses over 10 s while it waits
  run_cpu              % of one core over 10 s of a run that waits with its spinner
                       (a build whose download server takes the connection and
                       never answers)

  window_bench.py REPS PROGRAM INSTANT_PROGRAM STALLED_PROGRAM HOME

Prints one JSON object of lists. The programs run with HOME and XDG_CONFIG_HOME
in the given folder, which must hold a Blender version for the run to install into.
"""

import json
import os
import subprocess
import sys
import time

from Xlib import X, display

BACKGROUND = (13, 13, 18)
TICKED_CARD = (33, 26, 48)
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class Screen:
    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.pid_atom = self.display.intern_atom("_NET_WM_PID")

    def window_of(self, pid):
        for window in self.root.query_tree().children:
            try:
                if window.get_wm_name() != "Quarn Setup":
                    continue
                owner = window.get_full_property(self.pid_atom, X.AnyPropertyType)
                if owner and owner.value[0] == pid and window.get_attributes().map_state == X.IsViewable:
                    return window
            except Exception:  # a window that went away while we looked
                continue
        return None

    def pixel(self, window, x, y):
        try:
            data = window.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        except Exception:
            return None
        return data[2], data[1], data[0]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def cpu_percent(pid, seconds=10):
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) * 100 / seconds


def wait_for(what, test, limit=60, pause=0.002):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(pause)
    raise SystemExit(f"window bench: {what} within {limit} s")


def start(screen, program, environment):
    """Starts the program; returns it, its window and the seconds to its first frame."""
    began = time.perf_counter()
    app = subprocess.Popen([program], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def first_frame():
        if app.poll() is not None:
            raise SystemExit(f"window bench: {program} ended with {app.returncode} before its first frame")
        window = screen.window_of(app.pid)
        return window if window and screen.pixel(window, 5, 400) == BACKGROUND else None

    window = wait_for("no first frame", first_frame)
    return app, window, time.perf_counter() - began


def stop(app):
    app.terminate()
    app.wait()


def click(window, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y), "click", "1"], check=True)


def main():
    reps = int(sys.argv[1])
    program, instant, stalled, home = sys.argv[2:6]
    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local", "share"))
    screen = Screen()
    figures = {"first_frame": [], "first_frame_instant": [], "idle_cpu": [], "run_cpu": []}
    for rep in range(reps):
        # Side by side, the order swapped every time.
        for which in ((program, instant) if rep % 2 == 0 else (instant, program)):
            app, _, took = start(screen, which, environment)
            if which == program:
                figures["first_frame"].append(took)
                time.sleep(1)
                figures["idle_cpu"].append(cpu_percent(app.pid))
            else:
                figures["first_frame_instant"].append(took)
            stop(app)

        # The Blender row, found in HOME and so ticked from the start, is installed.
        app, window, _ = start(screen, stalled, environment)
        wait_for("no ticked Blender row", lambda: screen.pixel(window, 300, 193) == TICKED_CARD, 30, 0.05)
        click(window, 87, 645)
        wait_for("no progress view", lambda: screen.pixel(window, 300, 193) == BACKGROUND, 30, 0.05)
        # The pointer leaves the window: only the spinner asks for frames.
        subprocess.run(["xdotool", "mousemove", "1200", "1000"], check=True)
        time.sleep(1)
        figures["run_cpu"].append(cpu_percent(app.pid))
        stop(app)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
