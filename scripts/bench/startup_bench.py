#!/usr/bin/env python3
"""Start-up and shutdown timing of the back end, headless, with every plug-in of the build named
against an empty manifest.

Plug-in manifests ("--manifests", a comma-separated list, alternated run by run):
- "development" (first by default): the build's development manifest, the Plugins folder that the
  build writes beside the executable (every plug-in of the build and what it depends on);
- "empty" (second by default): a manifest that names no plug-in;
- "builtin": every built-in plug-in in dependency order (builtin-manifest.json beside this script,
  with the game-data asset plug-in described by a file), most of them not part of the build.

Each run starts the executable in a fresh temporary install folder (the development install's
"system.yaml"), measures the time from the start to the first answer "Running" of GET
/process-control/v1/process (the local API starts serving right before the state becomes
"Running"), reads the resident memory (VmRSS of /proc/<pid>/status) right then, then sends SIGTERM
and measures the time to the exit. Prints every run, then per manifest the median, minimum, maximum
and spread ((max - min) / median) of the start, the median resident memory and the median stop, the
ratio of the first manifest's median start to the second's, and the machine's load (1-minute load
average) before and after.

The client's TLS context is made once, before the first clock starts, and serves every run
(making Python's default context reads the system's root store, tens of milliseconds of the
client's own time, and a new context pays its first handshake's set-up again; the server's
certificate is not checked, so the context needs no roots). Each run also prints, from the back end's file
log, the offset of "Foundation is now running." from "Logging started": the part of the time
spent inside the process after its logging began.

    scripts/bench/startup_bench.py [path/to/OmbrelClient] [--runs N] [--manifests development,empty]
                                   [--baseline path/to/other/OmbrelClient]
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


def client_context():
    """A TLS client context that checks no certificate (the server's is self-signed)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def wait_running(folder, process, deadline, context):
    """Polls the lockfile, then the process state, until it reads "Running"."""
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


def write_manifest(folder, kind, executable):
    plugins = os.path.join(folder, "Plugins")
    if kind == "development":
        shutil.copytree(os.path.join(os.path.dirname(os.path.abspath(executable)), "Plugins"), plugins)
        return
    os.makedirs(os.path.join(plugins, "vqx-be-qzv-game-data"))
    if kind == "builtin":
        here = os.path.dirname(os.path.abspath(__file__))
        shutil.copy2(os.path.join(here, "builtin-manifest.json"), os.path.join(plugins, "plugin-manifest.json"))
    else:
        with open(os.path.join(plugins, "plugin-manifest.json"), "w") as file:
            file.write('{"id": "empty", "preloaded_plugins": [], "plugins": []}')
    with open(os.path.join(plugins, "vqx-be-qzv-game-data", "description.json"), "w") as file:
        file.write('{"name": "vqx-be-qzv-game-data", "veskMeta": {"type": "backend", "subtype": "asset"}}')


def resident_kb(pid):
    """VmRSS of the process in kB, or None."""
    try:
        with open("/proc/%d/status" % pid) as file:
            for line in file:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def log_running_offset(folder):
    """Milliseconds from "Logging started" to "Foundation is now running." in the run's file log."""
    logs = os.path.join(folder, "Logs")
    try:
        names = [name for name in os.listdir(logs) if name.endswith("_OmbrelClient.log")]
    except OSError:
        return None
    for name in names:
        with open(os.path.join(logs, name), errors="replace") as file:
            for line in file:
                if "Foundation is now running." in line:
                    seconds = line.split("|", 1)[0].strip()
                    try:
                        return float(seconds) * 1000.0
                    except ValueError:
                        return None
    return None


CLIENT_CONTEXT = None


def one_run(executable, manifest):
    folder = tempfile.mkdtemp(prefix="vesk-startup-")
    try:
        program = os.path.join(folder, "OmbrelClient")
        shutil.copy2(executable, program)
        write_manifest(folder, manifest, executable)
        # The development install's settings (a default region), as scripts/run.sh lays them.
        shutil.copy2(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "install",
                                  "system.yaml"), os.path.join(folder, "system.yaml"))
        env = dict(os.environ, HOME=folder, XDG_DATA_HOME=os.path.join(folder, "data"))
        global CLIENT_CONTEXT
        if CLIENT_CONTEXT is None:
            CLIENT_CONTEXT = client_context()
        context = CLIENT_CONTEXT
        started = time.monotonic()
        process = subprocess.Popen([program, "--headless"], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            running = wait_running(folder, process, started + 30, context)
            resident = resident_kb(process.pid)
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
        return (running - started) * 1000.0, (stopped - stopping) * 1000.0, log_running_offset(folder), resident
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def summary(name, values, unit="ms"):
    if values:
        median = statistics.median(values)
        spread = (max(values) - min(values)) / median * 100.0 if median else 0.0
        print("  %-17s median %8.1f %s, min %8.1f, max %8.1f, spread %5.1f %%" %
              (name, median, unit, min(values), max(values), spread))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build", "release", "app", "OmbrelClient")
    parser = argparse.ArgumentParser()
    parser.add_argument("executable", nargs="?", default=default)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--manifests", default="development,empty",
                        help="comma-separated: development, empty, builtin; run alternately")
    parser.add_argument("--baseline", help="another executable, run alternately with the first in the same run")
    arguments = parser.parse_args()
    manifests = [kind for kind in arguments.manifests.split(",") if kind]
    for kind in manifests:
        if kind not in ("development", "empty", "builtin"):
            sys.exit("unknown manifest %s" % kind)
    executables = [arguments.executable] + ([arguments.baseline] if arguments.baseline else [])
    for executable in executables:
        if not os.access(executable, os.X_OK):
            sys.exit("no executable at %s (build it with scripts/build.sh)" % executable)
        if "development" in manifests and not os.path.isfile(
                os.path.join(os.path.dirname(os.path.abspath(executable)), "Plugins", "plugin-manifest.json")):
            sys.exit("no development manifest beside %s (the build writes it)" % executable)

    variants = [(executable, kind) for executable in executables for kind in manifests]
    results = {variant: ([], [], [], []) for variant in variants}
    load_before = os.getloadavg()[0]
    for executable, kind in variants:
        one_run(executable, kind)  # warm-up: page cache, first key generation paths
    for index in range(arguments.runs):
        for variant in variants:
            executable, kind = variant
            start_ms, stop_ms, log_ms, resident = one_run(executable, kind)
            starts, stops, logged, memory = results[variant]
            starts.append(start_ms)
            stops.append(stop_ms)
            if log_ms is not None:
                logged.append(log_ms)
            if resident is not None:
                memory.append(resident / 1024.0)
            label = kind if len(executables) == 1 else ("new " if executable == arguments.executable else "base ") + kind
            print("%-18s run %2d: start to running %7.1f ms (in the log %5s ms), RSS %6s MiB, SIGTERM to exit %7.1f ms" %
                  (label, index + 1, start_ms, "-" if log_ms is None else "%.0f" % log_ms,
                   "-" if resident is None else "%.1f" % (resident / 1024.0), stop_ms))
    load_after = os.getloadavg()[0]
    for variant in variants:
        executable, kind = variant
        starts, stops, logged, memory = results[variant]
        print("%s, manifest %s" % (executable, kind))
        summary("start to running", starts)
        summary("in the log", logged)
        summary("resident memory", memory, "MiB")
        summary("SIGTERM to exit", stops)
    median = {variant: statistics.median(results[variant][0]) for variant in variants}
    if len(manifests) >= 2:
        for executable in executables:
            first, second = (executable, manifests[0]), (executable, manifests[1])
            print("start to running, median: %s %.1f ms against %s %.1f ms (%.2fx)%s" %
                  (manifests[0], median[first], manifests[1], median[second], median[first] / median[second],
                   "" if len(executables) == 1 else " (" + executable + ")"))
    if arguments.baseline:
        for kind in manifests:
            new, base = median[(executables[0], kind)], median[(executables[1], kind)]
            print("start to running, median, manifest %s: %.1f ms against the baseline's %.1f ms (%.2fx)" %
                  (kind, new, base, new / base))
    print("load average (1 min): %.2f before, %.2f after, on %d processors" % (load_before, load_after, os.cpu_count()))


if __name__ == "__main__":
    main()
