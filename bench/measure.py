"""Times lzmw and its peers on the benchmark's inputs and prints one markdown table a call.

    measure.py corpus ROUNDS LZMW OUT FILE...      every tool on each file, alternating
    measure.py sweep ROUNDS LZMW OUT TEXT BINARIES  pieces of 0 B to 4 MB against compress
    measure.py hostile ROUNDS LZMW OUT TEXT FILE... lzmw c on inputs made to slow it down
    measure.py streams ROUNDS LZMW OUT STREAM...    lzmw d alone on crafted code streams
"""
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

TIME = "/usr/bin/time"


def spawn(argv, stdin_path=None, stdout_path=None, ok=(0,), peak=False, limit=None,
          writes=()):
    """Runs one command as the shell would, files already open for it; returns (wall
    seconds, peak resident MB or None), or None if it ran past `limit` seconds and was
    stopped.

    The files it `writes` (and `stdout_path`) are removed first, off the clock: truncating
    what an earlier run left there, megabytes of another input, costs milliseconds that
    belong to neither tool, and more to whichever follows the larger output.

    The peak comes from GNU time where it is installed: a child forked from this Python
    process would count the interpreter's own memory as its peak. Timed runs without a peak
    go without it, since its own start would be counted as the command's.
    """
    report = os.path.join(os.path.dirname(stdout_path or stdin_path or "."), "time.report")
    wrapped = peak and os.path.exists(TIME)
    command = [TIME, "-f", "%M", "-o", report] + argv if wrapped else argv
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin_path or os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, stdout_path or os.devnull,
         os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ]
    killed = []

    def stop():
        killed.append(True)
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    for path in (*writes, stdout_path):
        if path is not None and path != os.devnull and os.path.isfile(path):
            os.remove(path)
    start = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions, setpgroup=0)
    timer = None
    if limit is not None:
        timer = threading.Timer(limit, stop)
        timer.start()
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if timer is not None:
        timer.cancel()
    if killed and os.WIFSIGNALED(status):
        return None
    if os.waitstatus_to_exitcode(status) not in ok:
        sys.exit(f"failed: {' '.join(argv)}")
    if not peak:
        return elapsed, None
    if not wrapped:
        return elapsed, usage.ru_maxrss / 1024
    with open(report) as f:
        return elapsed, int(f.read().split()[-1]) / 1024


def figure(x):
    """Three significant digits or so, without a fraction once it no longer says much."""
    digits = 0 if x >= 100 else 1 if x >= 10 else 2 if x >= 0.1 else 3
    return f"{x:.{digits}f}"


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def print_table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def spread_of(ratios):
    """The median of per-round ratios with its first and third quartiles: how far a busy
    machine moved them."""
    if len(ratios) < 2:
        return f"{ratios[0]:.2f}"
    return "{1:.2f} ({0:.2f}-{2:.2f})".format(*quartiles(ratios))


def corpus_table(rounds, lzmw, out, files):
    """Every tool on every file, round by round; medians of wall time, and of the ratio of
    lzmw's time to compress's in each round, with its quartiles."""
    packed = {tool: os.path.join(out, "packed." + tool) for tool in ("lzmw", "Z", "gz")}
    back = os.path.join(out, "unpacked")
    console = os.path.join(out, "console")
    steps = {
        "lzmw c": lambda f: spawn([lzmw, "c", f, packed["lzmw"]], stdout_path=console, peak=True,
                                  writes=(packed["lzmw"],)),
        # compress exits with 2 when its output is not smaller, and still writes it.
        "compress -c": lambda f: spawn(["compress", "-c"], f, packed["Z"], ok=(0, 2), peak=True),
        "gzip -1": lambda f: spawn(["gzip", "-1", "-c"], f, packed["gz"], peak=True),
        "lzmw d": lambda f: spawn([lzmw, "d", packed["lzmw"], back], stdout_path=console,
                                  peak=True, writes=(back,)),
        "compress -d": lambda f: spawn(["compress", "-d", "-c"], packed["Z"], back, peak=True),
        "gzip -d": lambda f: spawn(["gzip", "-d", "-c"], packed["gz"], back, peak=True),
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
                elif not same_bytes(f, back):
                    sys.exit(f"{name} did not give {f} back")
        med = {name: statistics.median(t) for name, t in times.items()}
        ratio = {d: spread_of([a / b for a, b in zip(times["lzmw " + d], times[peer])])
                 for d, peer in (("c", "compress -c"), ("d", "compress -d"))}
        mb = size / 1e6
        rows.append((
            os.path.basename(f), f"{mb:.1f}", f"{sizes['lzmw'] / 1e6:.1f}",
            f"{sizes['Z'] / 1e6:.1f}", f"{sizes['gz'] / 1e6:.1f}",
            f"{mb / med['lzmw c']:.0f}", f"{mb / med['compress -c']:.0f}",
            f"{mb / med['gzip -1']:.0f}", f"{mb / med['lzmw d']:.0f}",
            f"{mb / med['compress -d']:.0f}", f"{mb / med['gzip -d']:.0f}",
            ratio["c"], ratio["d"],
            f"{peaks['lzmw c']:.1f}/{peaks['lzmw d']:.1f}",
            f"{peaks['compress -c']:.1f}/{peaks['compress -d']:.1f}"))
    print_table(header, rows)


# Sizes of the sweep's pieces, and from which size on fewer pairs are enough: a run of a
# few milliseconds is mostly the noise of the machine, so small pieces need many. At about
# 250 KB the binaries' table has just filled: a run that is all growing table, the
# compressor's costliest part a byte.
SWEEP_SIZES = (10_000, 100_000, 250_000, 1_000_000, 4_000_000)
SWEEP_LARGE = 1_000_000


def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], statistics.median(values), q[2]


def peak_of(lzmw, out, argv_tail, tries=3):
    console = os.path.join(out, "console")
    return max(spawn([lzmw] + argv_tail, stdout_path=console, peak=True)[1] for _ in range(tries))


def sweep_table(rounds, lzmw, out, text, binaries):
    """Each piece compressed and expanded by lzmw and compress in pairs of runs, the order
    within a pair alternating; the ratio of the two times of each pair, median over pairs."""
    pieces = []
    for kind, source in (("text", text), ("binaries", binaries)):
        with open(source, "rb") as f:
            data = f.read(SWEEP_SIZES[-1])
        for size in SWEEP_SIZES:
            if len(data) < size:
                sys.exit(f"{source} holds fewer than {size} bytes")
            piece = os.path.join(out, f"{kind}-{size}")
            with open(piece, "wb") as f:
                f.write(data[:size])
            pieces.append((kind, size, piece))
    empty = os.path.join(out, "empty")
    open(empty, "wb").close()
    pieces.append(("empty", 0, empty))

    packed_lzmw = os.path.join(out, "piece.lzmw")
    packed_z = os.path.join(out, "piece.Z")
    back_lzmw = os.path.join(out, "piece.lzmw.back")
    back_z = os.path.join(out, "piece.Z.back")
    runs = {
        "lzmw c": lambda p: spawn([lzmw, "c", p, packed_lzmw], writes=(packed_lzmw,)),
        "compress": lambda p: spawn(["compress", "-c", p], stdout_path=packed_z, ok=(0, 2)),
        "lzmw d": lambda p: spawn([lzmw, "d", packed_lzmw, back_lzmw], writes=(back_lzmw,)),
        "compress -d": lambda p: spawn(["compress", "-d", "-c", packed_z], stdout_path=back_z),
    }
    header = ("input", "KB", "pairs", "lzmw c ms", "compress ms", "c time ratio",
              "lzmw d ms", "compress -d ms", "d time ratio", "lzmw peak MB c/d")
    rows = []
    for kind, size, piece in pieces:
        pairs = (2 if size >= SWEEP_LARGE else 6) * rounds + 1
        runs["lzmw c"](piece)
        runs["compress"](piece)
        for name, back in (("lzmw d", back_lzmw), ("compress -d", back_z)):
            runs[name](piece)
            if not same_bytes(piece, back):
                sys.exit(f"{name} did not give {piece} back")
        times = {name: [] for name in runs}
        ratios = {"c": [], "d": []}
        directions = (("c", ("lzmw c", "compress")), ("d", ("lzmw d", "compress -d")))
        for i in range(pairs):
            for direction, pair in directions:
                order = pair if i % 2 == 0 else pair[::-1]
                seconds = {name: runs[name](piece)[0] for name in order}
                for name in pair:
                    times[name].append(seconds[name])
                ratios[direction].append(seconds[pair[0]] / seconds[pair[1]])
        ms = {name: statistics.median(t) * 1e3 for name, t in times.items()}
        peak_c = peak_of(lzmw, out, ["c", piece, packed_lzmw])
        peak_d = peak_of(lzmw, out, ["d", packed_lzmw, back_lzmw])
        spread = {d: "{1:.2f} ({0:.2f}-{2:.2f})".format(*quartiles(r)) for d, r in ratios.items()}
        rows.append((kind, f"{size / 1e3:.0f}", str(pairs), f"{ms['lzmw c']:.1f}",
                     f"{ms['compress']:.1f}", spread["c"], f"{ms['lzmw d']:.1f}",
                     f"{ms['compress -d']:.1f}", spread["d"], f"{peak_c:.1f}/{peak_d:.1f}"))
    print_table(header, rows)
    nothing = statistics.median(spawn(["true"])[0] for _ in range(31)) * 1e3
    print()
    print(f"A run that does nothing (`true`) takes {nothing:.1f} ms by the same measure.")


# A hostile input's runs stop once they have taken this long in all, after the first; a
# run that takes longer than the limit is stopped and counted as that long at least.
HOSTILE_BUDGET = float(os.environ.get("LZMW_BENCH_HOSTILE_BUDGET", "30"))
HOSTILE_LIMIT = float(os.environ.get("LZMW_BENCH_HOSTILE_LIMIT", "120"))


def hostile_table(rounds, lzmw, out, text, files):
    """lzmw c and compress on each input, round by round, with lzmw c on ordinary text in
    the same rounds as the yardstick of its time per byte: on all of it, and on a piece of
    it as large as the input (a small file costs more a byte, whatever its bytes)."""
    packed_lzmw = os.path.join(out, "hostile.lzmw")
    packed_z = os.path.join(out, "hostile.Z")
    packed_piece = os.path.join(out, "hostile.piece.lzmw")
    back = os.path.join(out, "hostile.back")
    console = os.path.join(out, "console")
    inputs = [text] + files
    times = {f: {"lzmw c": [], "compress": [], "lzmw d": [], "compress -d": []} for f in inputs}
    peaks = {f: [0.0, 0.0] for f in inputs}
    stopped = set()
    pieces = {}
    with open(text, "rb") as whole:
        data = whole.read()
    for f in files:
        if os.path.getsize(f) > len(data):
            sys.exit(f"the text is smaller than {f}: no piece of it is as large")
        pieces[f] = os.path.join(out, "text-as-large-as-" + os.path.basename(f))
        with open(pieces[f], "wb") as piece:
            piece.write(data[:os.path.getsize(f)])
        times[f]["text piece"] = []
    # As many runs of an input as the sweep makes pairs of a piece of its size: a run of a
    # few milliseconds is mostly the noise of the machine.
    runs = {f: (2 if os.path.getsize(f) >= SWEEP_LARGE else 6) * rounds + 1 for f in inputs}
    for r in range(max(runs.values())):
        for f in inputs:
            t = times[f]
            if (f in stopped or r >= runs[f] or
                    (r > 0 and sum(t["lzmw c"]) >= HOSTILE_BUDGET)):
                continue
            c = spawn([lzmw, "c", f, packed_lzmw], stdout_path=console, limit=HOSTILE_LIMIT,
                      peak=r == 0, writes=(packed_lzmw,))
            if c is None:
                stopped.add(f)
                continue
            t["lzmw c"].append(c[0])
            if f in pieces:
                t["text piece"].append(spawn([lzmw, "c", pieces[f], packed_piece],
                                             stdout_path=console, writes=(packed_piece,))[0])
            t["compress"].append(spawn(["compress", "-c", f], stdout_path=packed_z, ok=(0, 2))[0])
            d = spawn([lzmw, "d", packed_lzmw, back], stdout_path=console, peak=r == 0,
                      writes=(back,))
            if r == 0:
                if not same_bytes(f, back):
                    sys.exit(f"lzmw d did not give {f} back")
                peaks[f] = [c[1], d[1]]
            t["lzmw d"].append(d[0])
            t["compress -d"].append(spawn(["compress", "-d", "-c", packed_z], stdout_path=back)[0])
    reference = statistics.median(times[text]["lzmw c"]) / os.path.getsize(text)
    header = ("input", "MB", "runs", "lzmw c MB/s", "compress MB/s", "c time ratio",
              "time per byte / text's", "/ text's of its size", "lzmw d MB/s",
              "compress -d MB/s", "lzmw peak MB c/d")
    rows = []
    for f in inputs:
        t = times[f]
        mb = os.path.getsize(f) / 1e6
        name = os.path.basename(f) + (" (ordinary text)" if f == text else "")
        if f in stopped and not t["lzmw c"]:
            # Only the limit is known; compress is timed once for the comparison.
            z = spawn(["compress", "-c", f], stdout_path=packed_z, ok=(0, 2))[0]
            rows.append((name, f"{mb:.1f}", "1", "< " + figure(mb / HOSTILE_LIMIT),
                         f"{mb / z:.0f}", "> " + figure(HOSTILE_LIMIT / z),
                         "> " + figure(HOSTILE_LIMIT / (mb * 1e6) / reference), "-", "-", "-",
                         "-"))
            continue
        med = {name: statistics.median(v) for name, v in t.items()}
        c_ratios = [a / b for a, b in zip(t["lzmw c"], t["compress"])]
        # Against the piece of text timed in the same rounds, round by round.
        sized = (spread_of([a / b for a, b in zip(t["lzmw c"], t["text piece"])])
                 if t.get("text piece") else "1.00")
        rows.append((name, f"{mb:.1f}", str(len(t["lzmw c"])), figure(mb / med["lzmw c"]),
                     f"{mb / med['compress']:.0f}", spread_of(c_ratios),
                     figure(med["lzmw c"] / (mb * 1e6) / reference), sized,
                     f"{mb / med['lzmw d']:.0f}", f"{mb / med['compress -d']:.0f}",
                     f"{peaks[f][0]:.1f}/{peaks[f][1]:.1f}"))
    print_table(header, rows)


def streams_table(rounds, lzmw, out, streams):
    """lzmw d alone on code streams that no file of ours compresses to."""
    back = os.path.join(out, "unpacked")
    console = os.path.join(out, "console")
    header = ("stream", "KB", "MB out", "lzmw d s", "lzmw d MB/s", "lzmw peak MB")
    rows = []
    for f in streams:
        times, peak = [], 0.0
        for _ in range(rounds):
            seconds, mb = spawn([lzmw, "d", f, back], stdout_path=console, peak=True,
                                writes=(back,))
            times.append(seconds)
            peak = max(peak, mb)
        med = statistics.median(times)
        size = os.path.getsize(back) / 1e6
        rows.append((os.path.basename(f), f"{os.path.getsize(f) / 1e3:.0f}", f"{size:.0f}",
                     f"{med:.2f}", f"{size / med:.0f}", f"{peak:.1f}"))
    print_table(header, rows)


def main():
    table, rounds, lzmw, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    files = sys.argv[5:]
    os.makedirs(out, exist_ok=True)
    if table == "corpus":
        corpus_table(rounds, lzmw, out, files)
    elif table == "sweep":
        sweep_table(rounds, lzmw, out, *files)
    elif table == "hostile":
        hostile_table(rounds, lzmw, out, files[0], files[1:])
    elif table == "streams":
        streams_table(rounds, lzmw, out, files)
    else:
        sys.exit(f"no table {table}: corpus, sweep, hostile or streams")


if __name__ == "__main__":
    main()
