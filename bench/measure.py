"""Times each tool on each file, alternating them round by round, and prints the table."""
import os
import statistics
import subprocess
import sys
import time


TIME = "/usr/bin/time"


def run(argv, stdin_path=None, stdout_path=None, ok=(0,)):
    """Runs one command; returns (seconds, peak resident MB).

    The peak comes from GNU time where it is installed: a child forked from this Python
    process would count the interpreter's own memory as its peak.
    """
    report = os.path.join(os.path.dirname(stdout_path or stdin_path or "."), "time.report")
    wrapped = [TIME, "-f", "%M", "-o", report] + argv if os.path.exists(TIME) else argv
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    child = subprocess.Popen(wrapped, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    for f in (stdin, stdout):
        if f is not subprocess.DEVNULL:
            f.close()
    if os.waitstatus_to_exitcode(status) not in ok:
        sys.exit(f"failed: {' '.join(argv)}")
    if wrapped is argv:
        return elapsed, usage.ru_maxrss / 1024
    with open(report) as f:
        return elapsed, int(f.read().split()[-1]) / 1024


def streams_table(rounds, lzmw, out, streams):
    """lzmw d alone on code streams that no file of ours compresses to."""
    back = os.path.join(out, "unpacked")
    print()
    print("| stream | KB | MB out | lzmw d s | lzmw d MB/s | lzmw peak MB |")
    print("|---|---|---|---|---|---|")
    for f in streams:
        times, peak = [], 0.0
        for _ in range(rounds):
            seconds, mb = run([lzmw, "d", f, back], stdout_path=os.path.join(out, "console"))
            times.append(seconds)
            peak = max(peak, mb)
        med = statistics.median(times)
        size = os.path.getsize(back) / 1e6
        print(f"| {os.path.basename(f)} | {os.path.getsize(f) / 1e3:.0f} | {size:.0f} | "
              f"{med:.2f} | {size / med:.0f} | {peak:.0f} |")


def main():
    rounds, lzmw, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    files = sys.argv[4:]
    streams = []
    if "--" in files:
        streams = files[files.index("--") + 1:]
        files = files[:files.index("--")]
    packed = {tool: os.path.join(out, "packed." + tool) for tool in ("lzmw", "Z", "gz")}
    back = os.path.join(out, "unpacked")
    steps = {
        "lzmw c": lambda f: run([lzmw, "c", f, packed["lzmw"]], stdout_path=os.path.join(out, "console")),
        # compress exits with 2 when its output is not smaller, and still writes it.
        "compress -c": lambda f: run(["compress", "-c"], f, packed["Z"], ok=(0, 2)),
        "gzip -1": lambda f: run(["gzip", "-1", "-c"], f, packed["gz"]),
        "lzmw d": lambda f: run([lzmw, "d", packed["lzmw"], back], stdout_path=os.path.join(out, "console")),
        "compress -d": lambda f: run(["compress", "-d", "-c"], packed["Z"], back),
        "gzip -d": lambda f: run(["gzip", "-d", "-c"], packed["gz"], back),
    }
    header = ("file", "MB", "lzmw MB", ".Z MB", ".gz MB", "lzmw c MB/s", "compress c",
              "gzip -1 c", "lzmw d MB/s", "compress d", "gzip d", "c time ratio",
              "d time ratio", "lzmw peak MB c/d", "compress peak MB c/d")
    rows = []
    for f in files:
        size = os.path.getsize(f)
        times = {name: [] for name in steps}
        peaks = {name: 0.0 for name in steps}
        sizes = {}
        for _ in range(rounds):
            for name, step in steps.items():
                seconds, peak = step(f)
                times[name].append(seconds)
                peaks[name] = max(peaks[name], peak)
                if name.endswith(("c", "-1")):
                    tool = {"lzmw c": "lzmw", "compress -c": "Z", "gzip -1": "gz"}[name]
                    sizes[tool] = os.path.getsize(packed[tool])
                elif subprocess.run(["cmp", "-s", f, back]).returncode != 0:
                    sys.exit(f"{name} did not give {f} back")
        med = {name: statistics.median(t) for name, t in times.items()}
        mb = size / 1e6
        rows.append((
            os.path.basename(f), f"{mb:.1f}", f"{sizes['lzmw'] / 1e6:.1f}",
            f"{sizes['Z'] / 1e6:.1f}", f"{sizes['gz'] / 1e6:.1f}",
            f"{mb / med['lzmw c']:.0f}", f"{mb / med['compress -c']:.0f}",
            f"{mb / med['gzip -1']:.0f}", f"{mb / med['lzmw d']:.0f}",
            f"{mb / med['compress -d']:.0f}", f"{mb / med['gzip -d']:.0f}",
            f"{med['lzmw c'] / med['compress -c']:.2f}",
            f"{med['lzmw d'] / med['compress -d']:.2f}",
            f"{peaks['lzmw c']:.0f}/{peaks['lzmw d']:.0f}",
            f"{peaks['compress -c']:.0f}/{peaks['compress -d']:.0f}"))
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if streams:
        streams_table(rounds, lzmw, out, streams)


if __name__ == "__main__":
    main()
