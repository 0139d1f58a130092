#!/usr/bin/env python3
"""The window's start with a big page history: how long its main thread keeps input waiting
from the window's map, after a clean end of the history and after an unclean one.

  history_start_bench.py HISTORY_FOLDER [--build DIR] [--display :181] [--runs 3]

HISTORY_FOLDER holds pagewarden/history.sqlite, as build/release/bench/history_open_bench
makes it (it then suits XDG_DATA_HOME). Each run starts Xvfb and openbox on the display and
the release `pagewarden` on an empty list, with a settings folder, home and runtime folder
of its own, and sends _NET_WM_PING every 20 ms from the window's map for 3 s in the probe's
way (window_scan_bench.py's Pinger). Before a clean start the history is closed as the last
program closes it (its log removed); before an unclean one a process that had it open left
without closing it, so the window's opening reads the whole file to check it. The file is
in the page cache either way.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_scan_bench as w  # noqa: E402


def prepare(path, clean):
    # A connection that closes last removes the log; one that leaves by _exit keeps it.
    code = ('import sqlite3, os, sys; c = sqlite3.connect(sys.argv[1]); '
            'c.execute("select count(*) from sqlite_master").fetchall(); '
            + ('c.close()' if clean else 'os._exit(0)'))
    subprocess.run([sys.executable, '-c', code, path], check=True)
    subprocess.run(['cat', path], stdout=subprocess.DEVNULL, check=True)  # into the cache


def run(args, session, history, clean):
    prepare(history, clean)
    folder = tempfile.mkdtemp(prefix='history-start-', dir=session.root)
    log = open(os.path.join(folder, 'pagewarden.log'), 'w')
    proc = subprocess.Popen([args.pagewarden, os.path.join(folder, 'start.vgl')], env=session.env,
                            stdout=log, stderr=log, cwd=folder)
    wid = None
    deadline = time.monotonic() + 60
    while wid is None and time.monotonic() < deadline:
        wid = w.find_window(session.env, proc.pid)
    mapped = w.now_ns()
    if wid is None:
        sys.exit('history_start_bench: no window')
    pings = args.pinger.run(wid, 3)
    probe_end = w.now_ns()
    proc.terminate()
    proc.wait()
    answered = [received for _, received in pings if received >= 0]
    trips = w.round_trips(pings, 0, probe_end, probe_end)
    print('Window start with a %.0f MB history after %s end: first answer %s after the map; '
          'longest round trip in the first 3 s %.1f ms'
          % (os.path.getsize(history) / 1e6, 'a clean' if clean else 'an unclean',
             '%.0f ms' % ((min(answered) - mapped) / 1e6) if answered else 'never',
             max(trips) if trips else -1), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('history_folder')
    parser.add_argument('--build', default=os.path.join(w.ROOT, 'build', 'release'))
    parser.add_argument('--display', default=':181')
    parser.add_argument('--runs', type=int, default=3)
    args = parser.parse_args()
    args.pagewarden = os.path.join(args.build, 'src', 'app', 'pagewarden')
    history = os.path.join(args.history_folder, 'pagewarden', 'history.sqlite')
    if not os.path.exists(history):
        sys.exit('history_start_bench: no %s (make it with history_open_bench)' % history)
    root = tempfile.mkdtemp(prefix='history-start-bench-')
    session = w.Session(args.display, root)
    session.env['XDG_DATA_HOME'] = os.path.abspath(args.history_folder)
    session.start_x()
    try:
        args.pinger = w.Pinger(w.load_probe(), args.display)
        for _ in range(args.runs):
            for clean in (True, False):
                run(args, session, history, clean)
    finally:
        session.stop()


if __name__ == '__main__':
    main()
