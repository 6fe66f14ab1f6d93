#!/usr/bin/env python3
"""Every benchmark of Quarn Setup in one run, side by side with its peers, as one
table of ratios (printed, and written as markdown):

  fetch     fetch_url of an 80 MB package into memory vs curl -o /dev/null, both
            timed from after libcurl's process-wide set-up (curl's time_total)
  sha256    the digest of the package in memory vs openssl dgst -sha256 on its file
  unpack    unpack_zip into a folder vs bsdtar -xf into a folder on the same disk
  install   the After Effects phase as a run calls it, fetch + verify + unpack,
            vs curl to a file, sha256sum and bsdtar -xf one after the other
  memory    peak RSS of that install against the package's size, and of the
            three steps alone
  progress  instructions of a fetch that reports progress vs one that does not
  window    idle CPU of the window, CPU during a run waiting with its spinner, and
            time to first frame vs the same build with discovery answering at once

The package is about 60 MB incompressible plus 4,000 small text files, served by
nginx over HTTPS on loopback. Steps are interleaved with their peers (which of the
two goes first alternates from run to run) and repeated after one round that is not
counted; the table holds medians, the details every sample and the machine's load.

  bench/report.py [--reps N] [--build DIR] [--out FILE]
"""

import argparse
import datetime
import hashlib
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
MIB = 1024 * 1024

# Today's figures, which every run must match or beat: a ratio is the peer's time
# over ours (above 1: ours is faster).
GOAL_FETCH = 0.96
GOAL_SHA256 = 1.66
GOAL_UNPACK = 1.18
GOAL_INSTALL = 1.0
GOAL_MEMORY = 86.9 * MIB / 76e6  # peak bytes per package byte: 86.9 MiB for a 76 MB package
GOAL_PROGRESS = 0.02
GOAL_IDLE_CPU = 1.0


def quiet(args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kwargs)


def output(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout.strip()


def fields(line):
    return dict(part.split("=", 1) for part in line.split())


def wall(args, **kwargs):
    start = time.perf_counter()
    quiet(args, **kwargs)
    return time.perf_counter() - start


def load():
    return float(open("/proc/loadavg").read().split()[0])


def build(build_dir, download_base):
    """The benchmark programs, and a copy of the program whose downloads stall."""
    quiet(["cmake", "-S", HERE, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
    quiet(["cmake", "--build", build_dir, "-j2", "--target", "delivery_bench", "QuarnSetup",
           "QuarnSetupInstantDiscovery"])
    stalled = build_dir + "-stalled"
    quiet(["cmake", "-S", ROOT, "-B", stalled, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
           "-DQUARN_BUILD_TESTS=OFF", f"-DQUARN_DOWNLOAD_BASE={download_base}"])
    quiet(["cmake", "--build", stalled, "-j2", "--target", "QuarnSetup"])
    return {
        "bench": os.path.join(build_dir, "delivery_bench"),
        "program": os.path.join(build_dir, "quarn", "src", "QuarnSetup"),
        "instant": os.path.join(build_dir, "QuarnSetupInstantDiscovery"),
        "stalled": os.path.join(stalled, "src", "QuarnSetup"),
    }


def make_package(path):
    rng = random.Random(11)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(5000)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("CSXS/manifest.xml", '<?xml version="1.0"?><ExtensionManifest Version="11.0"/>\n')
        for i in range(6):
            z.writestr(f"payload/blob{i}.bin", rng.randbytes(10 * 1000 * 1000))
        for i in range(4000):
            text = " ".join(rng.choice(words) for _ in range(rng.randint(600, 1400)))
            z.writestr(f"addon/module{i // 100:02d}/file{i:04d}.py", text)
    return os.path.getsize(path)


def instructions_of(args):
    """The instructions a run executes, as callgrind counts them: wall-clock time on
    a shared machine varies by more than the 2 % this is held to."""
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *args],
                            check=True, capture_output=True, text=True)
    for line in result.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    raise SystemExit("callgrind printed no instruction count")


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def delivery_figures(programs, work, reps, samples, loads):
    bench = programs["bench"]
    package = os.path.join(work, "package.zip")
    size = make_package(package)
    with open(package, "rb") as f:
        digest = hashlib.file_digest(f, "sha256").hexdigest()

    info_path = os.path.join(work, "servers.txt")
    servers = os.path.join(ROOT, "tests", "delivery", "servers.py")
    quiet([sys.executable, servers, "start", info_path])
    try:
        info = fields(open(info_path).read().replace("\n", " "))
        shutil.copy(package, os.path.join(info["root"], "www", "downloads", "package.zip"))
        base = f"https://localhost:{info['https_port']}/downloads"
        url = f"{base}/package.zip"
        ca = info["ca"]
        manifest = os.path.join(work, "plugins.json")
        with open(manifest, "w") as out:
            json.dump({"after-effects": {"version": "bench", "download": {
                "href": "package.zip", "bytes": size, "sha256": digest}}}, out)

        # The phase installs into the roaming folder of this user, a sandbox.
        home = os.path.join(work, "home")
        sandbox = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        ours_dir, peer_dir = os.path.join(work, "ours"), os.path.join(work, "bsdtar")
        peer_file = os.path.join(work, "peer.zip")
        def fetch():
            samples["fetch"].append(float(fields(output([bench, "fetch", url, ca]))["seconds"]))

        def curl():
            samples["curl"].append(float(output(["curl", "-sS", "--cacert", ca, "-o", os.devnull,
                                                 "-w", "%{time_total}", url])))

        def sha256():
            samples["sha256"].append(float(fields(output([bench, "sha256", package]))["seconds"]))

        def openssl():
            samples["openssl"].append(wall(["openssl", "dgst", "-sha256", package]))

        def unpack():
            fresh(ours_dir)
            samples["unpack"].append(float(fields(output([bench, "unpack", package, ours_dir]))["seconds"]))

        def bsdtar():
            fresh(peer_dir)
            samples["bsdtar"].append(wall(["bsdtar", "-xf", package, "-C", peer_dir]))

        def install():
            fresh(home)
            start = time.perf_counter()
            installed = fields(output([bench, "install", base, ca, manifest], env=sandbox))
            samples["install"].append(time.perf_counter() - start)
            samples["peak"].append(int(installed["peak_rss_kib"]) * 1024)

        def peers():
            fresh(peer_dir)
            start = time.perf_counter()
            quiet(["curl", "-sS", "--cacert", ca, "-o", peer_file, url])
            quiet(["sha256sum", peer_file])
            quiet(["bsdtar", "-xf", peer_file, "-C", peer_dir])
            samples["peers"].append(time.perf_counter() - start)
            os.remove(peer_file)

        pairs = ((fetch, curl), (sha256, openssl), (unpack, bsdtar), (install, peers))
        # One round first, not counted: the first step of a run, always ours, was always
        # slow (0.22 s against 0.09 s for a fetch). Here memory not touched for a few
        # seconds is slow to touch again: the kernel's zeroing of the fresh pages was half
        # of a slow fetch's profile and 3 % of a fast one's.
        for ours, peer in pairs:
            ours()
            peer()
        for timed in ("fetch", "curl", "sha256", "openssl", "unpack", "bsdtar", "install", "peers"):
            samples[timed].clear()  # its peak memory still counts
        for rep in range(reps):
            loads.append(load())
            for ours, peer in pairs:
                # Ours first in one run, the peer first in the next: whichever step follows
                # the last one's writes to disk runs slower for it.
                for step in (ours, peer) if rep % 2 == 0 else (peer, ours):
                    step()
            # The same steps without the phase around them, as the memory goal was first set.
            fresh(ours_dir)
            samples["peak_steps"].append(int(fields(output([bench, "all", url, ca, ours_dir]))["peak_rss_kib"]) * 1024)
        loads.append(load())
        counted = {mode: instructions_of([bench, mode, url, ca]) for mode in ("fetch", "fetch-progress")}
        samples["progress"] = [counted["fetch-progress"] / counted["fetch"] - 1]
    finally:
        subprocess.run([sys.executable, servers, "stop", info_path], check=False)
    shutil.rmtree(ours_dir, ignore_errors=True)
    shutil.rmtree(peer_dir, ignore_errors=True)
    return size


def window_figures(programs, work, reps, samples):
    home = fresh(os.path.join(work, "window-home"))
    # Two Blender versions for discovery to find.
    for version in ("4.1", "4.2"):
        os.makedirs(os.path.join(home, ".config", "Blender Foundation", "Blender", version))
    script = ("source scripts/private-display.sh && start_private_display 1280x1024 \"$1\" || exit 3\n"
              "/usr/bin/python3 bench/window/window_bench.py \"${@:2}\"; code=$?\n"
              "stop_private_display; exit $code\n")
    result = subprocess.run(["bash", "-c", script, "window-bench", os.path.join(work, "xvfb.log"), str(reps),
                             programs["program"], programs["instant"], programs["stalled"], home],
                            cwd=ROOT, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"the window figures failed:\n{result.stdout}{result.stderr}")
    samples.update(json.loads(result.stdout.splitlines()[-1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--out", default=None, help="markdown file (default: report.md in the build folder)")
    options = parser.parse_args()
    out_path = options.out or os.path.join(options.build, "report.md")

    for tool in ("cmake", "curl", "openssl", "sha256sum", "bsdtar", "nginx", "valgrind", "Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is missing: run scripts/deps-linux.sh")

    # A server that takes connections and never answers: a run of the stalled copy
    # waits on it with its spinner turning.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    programs = build(options.build, f"https://127.0.0.1:{silent.getsockname()[1]}/downloads")

    work = fresh(os.path.join(options.build, "work"))
    samples = {k: [] for k in ("fetch", "curl", "sha256", "openssl", "unpack", "bsdtar", "install", "peers", "peak",
                                "peak_steps")}
    loads = []
    started = datetime.datetime.now(datetime.timezone.utc)
    size = delivery_figures(programs, work, options.reps, samples, loads)
    loads.append(load())
    window_figures(programs, work, options.reps, samples)
    loads.append(load())
    silent.close()

    med = {k: statistics.median(v) for k, v in samples.items()}
    mb = size / 1e6

    def speed(seconds):
        return f"{seconds:.3f} s ({mb / seconds:.0f} MB/s)"

    def verdict(ok):
        return "yes" if ok else "**no**"

    peak = max(samples["peak"])
    rows = [
        ("Fetch into memory", speed(med["fetch"]), f"curl -o /dev/null: {speed(med['curl'])}",
         f"{med['curl'] / med['fetch']:.2f}x", f">= {GOAL_FETCH:.2f}x",
         verdict(med["curl"] / med["fetch"] >= GOAL_FETCH)),
        ("SHA-256", speed(med["sha256"]), f"openssl dgst -sha256: {speed(med['openssl'])}",
         f"{med['openssl'] / med['sha256']:.2f}x", f">= {GOAL_SHA256:.2f}x",
         verdict(med["openssl"] / med["sha256"] >= GOAL_SHA256)),
        ("Unpack", speed(med["unpack"]), f"bsdtar -xf: {speed(med['bsdtar'])}",
         f"{med['bsdtar'] / med['unpack']:.2f}x", f">= {GOAL_UNPACK:.2f}x",
         verdict(med["bsdtar"] / med["unpack"] >= GOAL_UNPACK)),
        ("Whole verified install (the After Effects phase: fetch + verify + unpack)", f"{med['install']:.3f} s",
         f"curl, sha256sum, bsdtar -xf in a row: {med['peers']:.3f} s", f"{med['peers'] / med['install']:.2f}x",
         f"> {GOAL_INSTALL:.2f}x", verdict(med["peers"] / med["install"] > GOAL_INSTALL)),
        ("Peak memory of that install", f"{peak / MIB:.1f} MiB", f"package: {size / MIB:.1f} MiB",
         f"{peak / size:.2f}x the package", f"<= {GOAL_MEMORY:.2f}x (86.9 MiB for 76 MB)",
         verdict(peak / size <= GOAL_MEMORY)),
        ("Peak memory of fetch + verify + unpack alone (no phase)", f"{max(samples['peak_steps']) / MIB:.1f} MiB",
         f"package: {size / MIB:.1f} MiB", f"{max(samples['peak_steps']) / size:.2f}x the package",
         f"<= {GOAL_MEMORY:.2f}x", verdict(max(samples["peak_steps"]) / size <= GOAL_MEMORY)),
        ("Progress reporting", f"{samples['progress'][0] * 100:+.2f} % instructions", "the same fetch without it", "",
         f"<= {GOAL_PROGRESS * 100:.0f} %", verdict(samples["progress"][0] <= GOAL_PROGRESS)),
        ("Idle CPU of the window (10 s)", f"{med['idle_cpu']:.2f} % of a core", "", "",
         f"< {GOAL_IDLE_CPU:.0f} %", verdict(med["idle_cpu"] < GOAL_IDLE_CPU)),
        ("CPU during a run (10 s waiting with its spinner)", f"{med['run_cpu']:.2f} % of a core", "", "",
         "none set (spinner at 30 frames a second at most)", ""),
        ("Time to first frame", f"{med['first_frame']:.3f} s",
         f"same build, discovery answering at once: {med['first_frame_instant']:.3f} s",
         f"{med['first_frame_instant'] / med['first_frame']:.2f}x", "none set (1.00x: discovery costs nothing)", ""),
    ]

    lines = [
        "# Quarn Setup benchmark report",
        "",
        f"{started:%Y-%m-%d %H:%M} UTC, {os.cpu_count()} cores, load average {min(loads):.1f} to {max(loads):.1f} "
        f"during the run; package {size} bytes ({size / MIB:.1f} MiB); medians of {options.reps} runs each, "
        "ours and the peer's interleaved, each first in every other run. Ratio: the peer's time over ours "
        "(above 1: ours is faster).",
        "",
        "| Figure | Ours | Peer or reference | Ratio | Goal | Met |",
        "|---|---|---|---|---|---|",
        *("| " + " | ".join(row) + " |" for row in rows),
        "",
        "Every sample (seconds; memory in MiB; CPU in % of one core):",
        "",
    ]
    for key, values in samples.items():
        shown = [v / MIB for v in values] if key.startswith("peak") else values
        lines.append(f"- {key}: " + ", ".join(f"{v:.4g}" for v in shown))
    lines.append(f"- load average, 1 minute: " + ", ".join(f"{v:.2f}" for v in loads))
    report = "\n".join(lines) + "\n"
    print(report)
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    with open(out_path, "w") as out:
        out.write(report)
    print(f"written to {out_path}")


if __name__ == "__main__":
    main()
