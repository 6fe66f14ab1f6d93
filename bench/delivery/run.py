#!/usr/bin/env python3
"""Delivery benchmark: one package of about 80 MB (about 60 MB incompressible plus
4,000 small text files), served by nginx on loopback, measured in the same run as
its command-line peers, each step repeated and the medians compared:

  fetch    fetch_url into memory     vs  curl -o /dev/null (its own time_total), and
                                         curl -o a file in /dev/shm (keeping the body too)
  progress fetch_url with a progress report taken, as the window takes it, vs the
           same fetch without one: instructions counted by callgrind (wall-clock
           time on a shared machine varies by more than the 2 % asked), with the
           two fetches' median times beside them
  digest   SHA-256 of the buffer     vs  openssl dgst -sha256 on the file
  unpack   unpack_zip into a folder  vs  bsdtar -xf into a folder on the same disk
  memory   peak RSS of fetch + verify + unpack in one process

Goals: fetch and digest at least 0.9x their peers' throughput, progress reporting
costing at most 2 % of fetch throughput, unpack no slower than bsdtar, peak memory
at most 1.3 x the package + 40 MiB.

  bench/delivery/run.py [--reps N] [--build DIR]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
MIB = 1024 * 1024


def build(build_dir):
    subprocess.run(["cmake", "-S", HERE, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "delivery_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "delivery_bench")


def make_package(path):
    rng = random.Random(11)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(5000)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(6):
            z.writestr(f"payload/blob{i}.bin", rng.randbytes(10 * 1000 * 1000))
        for i in range(4000):
            text = " ".join(rng.choice(words) for _ in range(rng.randint(600, 1400)))
            z.writestr(f"addon/module{i // 100:02d}/file{i:04d}.py", text)
    return os.path.getsize(path)


def run(args):
    result = subprocess.run(args, check=True, capture_output=True, text=True)
    return result.stdout.strip()


def fields(line):
    return dict(part.split("=", 1) for part in line.split())


def instructions_of(args):
    """The instructions a run executes, as callgrind counts them."""
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *args],
                            check=True, capture_output=True, text=True)
    for line in result.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    raise SystemExit("callgrind printed no instruction count")


def wall(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dlv-bench"))
    options = parser.parse_args()

    for tool in ("curl", "openssl", "bsdtar", "nginx", "valgrind"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is missing: run scripts/deps-linux.sh")

    bench = build(options.build)
    work = os.path.join(options.build, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    package = os.path.join(work, "package.zip")
    size = make_package(package)

    info_path = os.path.join(work, "servers.txt")
    servers = os.path.join(ROOT, "tests", "delivery", "servers.py")
    subprocess.run([sys.executable, servers, "start", info_path], check=True, stdout=subprocess.DEVNULL)
    try:
        info = fields(open(info_path).read().replace("\n", " "))
        shutil.copy(package, os.path.join(info["root"], "www", "downloads", "package.zip"))
        url = f"https://localhost:{info['https_port']}/downloads/package.zip"
        ca = info["ca"]
        ours_dir = os.path.join(work, "ours")
        peer_dir = os.path.join(work, "bsdtar")

        shm = os.path.join("/dev/shm", f"quarn-bench-{os.getpid()}.zip")
        times = {k: [] for k in ("fetch", "fetch_progress", "curl", "curl_shm", "sha", "openssl", "unpack",
                                 "unpack_wall", "bsdtar")}
        peaks = []
        for _ in range(options.reps):
            times["fetch"].append(float(fields(run([bench, "fetch", url, ca]))["seconds"]))
            times["fetch_progress"].append(float(fields(run([bench, "fetch-progress", url, ca]))["seconds"]))
            times["curl"].append(float(run(["curl", "-sS", "--cacert", ca, "-o", os.devnull,
                                            "-w", "%{time_total}", url])))
            times["curl_shm"].append(float(run(["curl", "-sS", "--cacert", ca, "-o", shm,
                                                "-w", "%{time_total}", url])))
            os.remove(shm)
            times["sha"].append(float(fields(run([bench, "sha256", package]))["seconds"]))
            times["openssl"].append(wall(["openssl", "dgst", "-sha256", package]))
            shutil.rmtree(ours_dir, ignore_errors=True)
            start = time.perf_counter()
            times["unpack"].append(float(fields(run([bench, "unpack", package, ours_dir]))["seconds"]))
            times["unpack_wall"].append(time.perf_counter() - start)
            shutil.rmtree(peer_dir, ignore_errors=True)
            os.makedirs(peer_dir)
            times["bsdtar"].append(wall(["bsdtar", "-xf", package, "-C", peer_dir]))
            shutil.rmtree(ours_dir, ignore_errors=True)
            peaks.append(int(fields(run([bench, "all", url, ca, ours_dir]))["peak_rss_kib"]) * 1024)
        instructions = {mode: instructions_of([bench, mode, url, ca]) for mode in ("fetch", "fetch-progress")}
    finally:
        subprocess.run([sys.executable, servers, "stop", info_path], check=False)

    median = {k: statistics.median(v) for k, v in times.items()}
    mb = size / 1e6

    def line(name, ours, peer, goal, ok):
        print(f"{name:<8} ours {ours:8.3f} s ({mb / ours:7.1f} MB/s)   peer {peer:8.3f} s ({mb / peer:7.1f} MB/s)"
              f"   ratio {peer / ours:5.2f}x   goal {goal}: {'met' if ok else 'NOT met'}")

    print(f"package {size} bytes ({size / MIB:.1f} MiB), {options.reps} runs each, medians")
    line("fetch", median["fetch"], median["curl"], ">= 0.9x curl", median["curl"] / median["fetch"] >= 0.9)
    line("", median["fetch"], median["curl_shm"], ">= 0.9x curl to /dev/shm",
         median["curl_shm"] / median["fetch"] >= 0.9)
    cost = instructions["fetch-progress"] / instructions["fetch"] - 1
    print(f"progress ours {instructions['fetch-progress']} instructions, without {instructions['fetch']}: "
          f"cost {cost * 100:+.2f} %   goal <= 2 %: {'met' if cost <= 0.02 else 'NOT met'}   (median times "
          f"{median['fetch_progress']:.3f} s and {median['fetch']:.3f} s)")
    line("sha256", median["sha"], median["openssl"], ">= 0.9x openssl", median["openssl"] / median["sha"] >= 0.9)
    line("unpack", median["unpack"], median["bsdtar"], "no slower than bsdtar", median["unpack"] <= median["bsdtar"])
    print(f"unpack   whole process incl. reading the file: {median['unpack_wall']:.3f} s")
    peak = max(peaks)
    limit = 1.3 * size + 40 * MIB
    print(f"memory   peak RSS of fetch + verify + unpack {peak / MIB:.1f} MiB, limit {limit / MIB:.1f} MiB: "
          f"{'met' if peak <= limit else 'NOT met'}")


if __name__ == "__main__":
    main()
