#!/usr/bin/env python3
"""Start-up and shutdown timing of the back end, headless.

The install gets a plug-in manifest: "--manifest builtin" (the default) names every built-in
plug-in in dependency order (builtin-manifest.json beside this script, with the game-data asset
plug-in described by a file), so the manager loads, validates and queues them all; "--manifest
empty" names none.

Each run starts the executable in a fresh temporary install folder, measures the time from the
start to the first answer "Running" of GET /process-control/v1/process (the local API starts
serving right before the state becomes "Running"), then sends SIGTERM and measures the time to
the exit. Prints every run and the median, minimum and maximum.

    scripts/bench/startup_bench.py [path/to/OmbrelClient] [--runs N]
"""
import argparse
import base64
import http.client
import os
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import time


def wait_running(folder, process, deadline):
    """Polls the lockfile, then the process state, until it reads "Running"."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    lockfile = os.path.join(folder, "lockfile")
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the back end ended before it was running")
        try:
            with open(lockfile) as file:
                fields = file.read().split(":")
        except OSError:
            fields = []
        if len(fields) == 5:
            credentials = base64.b64encode(("vesk:" + fields[3]).encode()).decode()
            try:
                connection = http.client.HTTPSConnection("127.0.0.1", int(fields[2]), context=context, timeout=5)
                connection.request("GET", "/process-control/v1/process",
                                   headers={"Authorization": "Basic " + credentials})
                answer = connection.getresponse().read()
                connection.close()
                if b"Running" in answer:
                    return time.monotonic()
            except OSError:
                pass
        time.sleep(0.0005)
    raise RuntimeError("not running after the time limit")


def write_manifest(folder, kind):
    plugins = os.path.join(folder, "Plugins")
    os.makedirs(os.path.join(plugins, "vqx-be-qzv-game-data"))
    if kind == "builtin":
        here = os.path.dirname(os.path.abspath(__file__))
        shutil.copy2(os.path.join(here, "builtin-manifest.json"), os.path.join(plugins, "plugin-manifest.json"))
    else:
        with open(os.path.join(plugins, "plugin-manifest.json"), "w") as file:
            file.write('{"id": "empty", "preloaded_plugins": [], "plugins": []}')
    with open(os.path.join(plugins, "vqx-be-qzv-game-data", "description.json"), "w") as file:
        file.write('{"name": "vqx-be-qzv-game-data", "veskMeta": {"type": "backend", "subtype": "asset"}}')


def one_run(executable, manifest):
    folder = tempfile.mkdtemp(prefix="vesk-startup-")
    try:
        program = os.path.join(folder, "OmbrelClient")
        shutil.copy2(executable, program)
        write_manifest(folder, manifest)
        # The development install's settings (a default region), as scripts/run.sh lays them.
        shutil.copy2(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "install",
                                  "system.yaml"), os.path.join(folder, "system.yaml"))
        env = dict(os.environ, HOME=folder, XDG_DATA_HOME=os.path.join(folder, "data"))
        started = time.monotonic()
        process = subprocess.Popen([program, "--headless"], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            running = wait_running(folder, process, started + 30)
        except Exception:
            process.kill()
            process.wait()
            raise
        stopping = time.monotonic()
        process.send_signal(signal.SIGTERM)
        code = process.wait()
        stopped = time.monotonic()
        if code != 0:
            raise RuntimeError("exit code %d" % code)
        return (running - started) * 1000.0, (stopped - stopping) * 1000.0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build", "release", "app", "OmbrelClient")
    parser = argparse.ArgumentParser()
    parser.add_argument("executable", nargs="?", default=default)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--manifest", choices=("builtin", "empty"), default="builtin")
    arguments = parser.parse_args()
    if not os.access(arguments.executable, os.X_OK):
        sys.exit("no executable at %s (build it with scripts/build.sh)" % arguments.executable)

    one_run(arguments.executable, arguments.manifest)  # warm-up: page cache, first key generation paths
    starts, stops = [], []
    for index in range(arguments.runs):
        start_ms, stop_ms = one_run(arguments.executable, arguments.manifest)
        starts.append(start_ms)
        stops.append(stop_ms)
        print("run %2d: start to running %7.1f ms, SIGTERM to exit %7.1f ms" % (index + 1, start_ms, stop_ms))
    for name, values in (("start to running", starts), ("SIGTERM to exit", stops)):
        print("%-17s median %7.1f ms, min %7.1f ms, max %7.1f ms" %
              (name, statistics.median(values), min(values), max(values)))


if __name__ == "__main__":
    main()
