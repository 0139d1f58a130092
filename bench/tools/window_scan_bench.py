#!/usr/bin/env python3
"""Whole-program benchmark of the window: how long its main thread keeps input waiting while
Tools > Scan All Now scans a long list against nginx on loopback, and while a long list of
due pages starts.

  window_scan_bench.py [--build DIR] [--probe PING_PROBE.PY] [--display :141] [--pages 50000]
                       [--start-pages 65534] [--modes details,icons] [--accessibility off,on]
                       [--runs 1] [--only scan|start|minimise]

The probe is ../shared/tools/ping_probe.py (beside the checkout) unless PING_PROBE or --probe names another.
--runs repeats each scan (the cli's and the window's in turn) and start, one line each.

It starts Xvfb and openbox on the display, nginx through `nginx_scan_bench --serve` (which
also writes the pages file), and the release `pagewarden` on a copy of that file, with a
settings folder, home and runtime folder of its own. The probe sends
the window _NET_WM_PING every 20 ms. Scan All Now is chosen from the Tools menu with keys, as
a person would; a second into the scan the Help menu is opened, and the time until it is
mapped is taken from the probe.

The scan has ended when the worker threads are gone (/proc/PID/task, the threads of lowered
priority) and the main thread has caught up: it runs for less than 2 ms in 100 ms (its run
time from /proc/.../schedstat) and has answered every ping of that time.
`pagewarden-cli scan --all` of the same file runs in the same run, timed start to exit. The
window's file is saved with Ctrl+S afterwards and every page must have been scanned.

The start figure: a list whose every page is due, from the window's map (the first time
`xdotool search --onlyvisible` finds it) to the first answered ping, and the longest round
trip in the first 5 s, the longest once the window has answered with the main thread's run
time in it, and whether the pages file was written in that time. A probe started only then would need tens of milliseconds to come up,
so these pings are sent from here, in the probe's way (its X bindings, loaded beforehand).

The minimise figure (--only minimise): the same start, left 3 s to queue its scans (the
list is modified), then minimised with `xdotool windowminimize` 1.5 s into 5 s of pings
(no tray: the window is minimised, a save point); the longest round trip in the 1.5 s
before the minimise and in the 3.5 s after it, each with the main thread's run time in it,
and how long after the minimise the pages file was replaced.

With accessibility on, the program runs with QT_ACCESSIBILITY=1 and
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 under a session bus of dbus-run-session that runs
at-spi2-core's bus launcher.
"""
import argparse
import ctypes
import importlib.util
import json
import select
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The probe lives in the shared folder beside the checkout.
PROBE = os.environ.get('PING_PROBE', os.path.join(ROOT, '..', 'shared', 'tools', 'ping_probe.py'))


def now_ns():
    return time.monotonic_ns()


def wait_for(predicate, timeout, step=0.01):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Session:
    """Xvfb, openbox and (when asked) a session bus with the accessibility bus."""

    def __init__(self, display, root):
        self.display = display
        self.root = root
        self.procs = []
        self.env = dict(os.environ)
        for name in ('DBUS_SESSION_BUS_ADDRESS', 'QT_ACCESSIBILITY', 'QT_LINUX_ACCESSIBILITY_ALWAYS_ON',
                     'AT_SPI_BUS_ADDRESS', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM'):
            self.env.pop(name, None)
        home = os.path.join(root, 'home')
        runtime = os.path.join(root, 'runtime')
        for folder in (home, runtime):
            os.makedirs(folder, exist_ok=True)
        os.chmod(runtime, 0o700)
        self.env.update(DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(root, 'config'),
                        XDG_DATA_HOME=os.path.join(root, 'data'), XDG_RUNTIME_DIR=runtime,
                        XDG_CACHE_HOME=os.path.join(root, 'cache'))

    def start_x(self):
        log = open(os.path.join(self.root, 'xvfb.log'), 'w')
        self.procs.append(subprocess.Popen(['Xvfb', self.display, '-screen', '0', '1280x1024x24',
                                            '-nolisten', 'tcp'], stdout=log, stderr=log))
        if not wait_for(lambda: subprocess.run(['xdotool', 'getdisplaygeometry'], env=self.env,
                                               capture_output=True).returncode == 0, 10):
            sys.exit('window_scan_bench: Xvfb did not start on %s' % self.display)
        log = open(os.path.join(self.root, 'openbox.log'), 'w')
        self.procs.append(subprocess.Popen(['openbox'], env=self.env, stdout=log, stderr=log))
        time.sleep(1.0)

    def start_accessibility(self):
        # The bus launcher registers org.a11y.Bus on the session bus and starts the
        # accessibility bus; Qt finds it there.
        script = 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec /usr/libexec/at-spi-bus-launcher --launch-immediately'
        proc = subprocess.Popen(['dbus-run-session', '--', 'sh', '-c', script], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                start_new_session=True)
        address = proc.stdout.readline().strip()
        if not address:
            sys.exit('window_scan_bench: no session bus')
        self.a11y = proc
        time.sleep(1.0)
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS=address, QT_ACCESSIBILITY='1',
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1')
        return env

    def stop_accessibility(self):
        os.killpg(self.a11y.pid, signal.SIGTERM)
        self.a11y.wait()

    def stop(self):
        for proc in reversed(self.procs):
            proc.terminate()
            proc.wait()


def serve(nginx_bench, folder, pages):
    """nginx_scan_bench --serve: the site, FOLDER/pages.vgl, and nginx until terminated."""
    os.makedirs(folder, exist_ok=True)
    proc = subprocess.Popen([nginx_bench, '--serve', folder, str(pages)], stdout=subprocess.PIPE,
                            text=True, env=dict(os.environ, PATH=os.environ['PATH'] + ':/usr/sbin'))
    port = proc.stdout.readline().strip()
    if not port:
        sys.exit('window_scan_bench: nginx did not start')
    return proc


def write_settings(env, details):
    folder = os.path.join(env['XDG_CONFIG_HOME'], 'Morvane Corp')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'Lumenfair.conf'), 'w') as out:
        out.write('[Vigilon]\nDetailView=%d\n' % (1 if details else 0))


def find_window(env, pid):
    result = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid)], env=env,
                            capture_output=True, text=True)
    lines = result.stdout.split()
    return lines[0] if lines else None


def start_probe(env, wid, out, duration=None):
    args = [sys.executable, PROBE, '--window', wid, '--out', out]
    if duration:
        args += ['--duration', str(duration)]
    return subprocess.Popen(args, env=env)


def read_probe(path):
    pings, maps = [], []
    with open(path) as lines:
        for line in lines:
            part = line.split()
            if part[0] in ('M', 'U'):
                if part[0] == 'M':
                    maps.append(int(part[2]))
                continue
            pings.append((int(part[1]), int(part[2])))
    return pings, maps


def round_trips(pings, first, last, probe_end):
    """Round trips in ms of the pings sent between first and last (ns); an unanswered one
    counts until the probe ended."""
    trips = []
    for sent, received in pings:
        if first <= sent <= last:
            trips.append(((received if received >= 0 else probe_end) - sent) / 1e6)
    return trips


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else 0.0


def worker_count(pid):
    """The scan workers: the program's only threads of lowered priority (nice above 0)."""
    count = 0
    try:
        tasks = os.listdir('/proc/%d/task' % pid)
    except OSError:
        return -1
    for task in tasks:
        try:
            with open('/proc/%d/task/%s/stat' % (pid, task)) as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if int(fields[16]) > 0:  # the nice value, field 19 of stat
            count += 1
    return count


def answered_since(path, first_ns, last_ns):
    """Whether the probe has an answer for every ping it sent between first and last."""
    sent = answered = 0
    with open(path) as lines:
        for line in lines:
            part = line.split()
            if part[0] in ('M', 'U') or len(part) < 3:
                continue
            if first_ns <= int(part[1]) <= last_ns:
                sent += 1
                answered += int(part[2]) >= 0
    return sent > 0 and sent == answered


def run_time_ns(pid):
    return sched_ns(pid)[0]


def sample_run_time(pid):
    """Samples the main thread's run time every 2 ms on a thread of this process, until the
    returned event is set: (samples of (time, run time), the event, the thread)."""
    samples = []
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            try:
                samples.append((now_ns(), run_time_ns(pid)))
            except OSError:
                return
            time.sleep(0.002)
    sampler = threading.Thread(target=sample)
    sampler.start()
    return samples, sampling, sampler


def sched_ns(pid):
    """The main thread's time on a CPU in ns, and whether it is running or waiting for a
    CPU now (rather than asleep: in its event loop's poll, or on a lock)."""
    with open('/proc/%d/task/%d/schedstat' % (pid, pid)) as stat:
        ran = int(stat.read().split()[0])
    with open('/proc/%d/task/%d/stat' % (pid, pid)) as stat:
        state = stat.read().rsplit(')', 1)[1].split()[0]
    return ran, state == 'R'


def key(env, *keys):
    subprocess.run(['xdotool', 'key', '--delay', '30'] + list(keys), env=env, check=True)


def scan_run(args, env, base, folder, label):
    run_file = os.path.join(folder, 'cli.vgl')
    shutil.copyfile(base, run_file)
    start = time.monotonic()
    subprocess.run([args.cli, 'scan', run_file, '--all'], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    cli_seconds = time.monotonic() - start

    window_file = os.path.join(folder, 'window.vgl')
    shutil.copyfile(base, window_file)
    log = open(os.path.join(folder, 'pagewarden.log'), 'w')
    proc = subprocess.Popen([args.pagewarden, window_file], env=env, stdout=log, stderr=log,
                            cwd=folder)
    wid = wait_for(lambda: find_window(env, proc.pid), 30)
    if not wid:
        sys.exit('window_scan_bench: no window')
    probe_out = os.path.join(folder, 'probe.txt')
    probe = start_probe(env, wid, probe_out)
    time.sleep(2.0)
    subprocess.run(['xdotool', 'windowactivate', '--sync', wid], env=env)
    time.sleep(0.3)
    key(env, 'alt+t')
    time.sleep(0.5)
    wall_start = time.time()
    trigger = now_ns()
    key(env, 's')

    menu_key = None
    menu_closed = False
    workers_seen = False
    workers_gone = None
    quiet_since = None
    samples = []  # (time, main thread's run time)
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        t = now_ns()
        count = worker_count(proc.pid)
        if count > 0:
            workers_seen = True
        elif workers_seen and workers_gone is None:
            workers_gone = t
        if menu_key is None and workers_seen and t - trigger > 1e9 and workers_gone is None:
            menu_key = now_ns()
            key(env, 'alt+h')
        if menu_key is not None and not menu_closed and now_ns() - menu_key > 0.6e9:
            key(env, 'Escape')
            menu_closed = True
        samples.append((t,) + sched_ns(proc.pid))
        if workers_gone is not None:
            # Quiet: under 2 ms of the main thread's time in the last 100 ms.
            window = [s for s in samples if s[0] >= t - 100e6]
            if (t - window[0][0] >= 90e6 and window[-1][1] - window[0][1] < 2e6 and
                    answered_since(probe_out, window[0][0], t - 30e6)):
                quiet_since = window[0][0]
                break
        time.sleep(0.002)
    if quiet_since is None:
        sys.exit('window_scan_bench: the scan did not end')
    end = quiet_since
    time.sleep(0.3)
    probe.terminate()
    probe.wait()
    probe_end = now_ns()

    # Every page must have been scanned: the window's list, saved, says so.
    key(env, 'ctrl+s')
    def saved():
        dump = subprocess.run([args.cli, 'dump', window_file], env=env, capture_output=True,
                              text=True)
        if dump.returncode != 0:
            return None
        pages = json.loads(dump.stdout)
        pages = pages.get('pages', pages) if isinstance(pages, dict) else pages
        scanned = sum(1 for page in pages if page['last_scanned'] >= int(wall_start) - 1)
        return (scanned, len(pages)) if scanned == len(pages) else None
    checked = wait_for(saved, 30, 0.2)
    proc.terminate()
    proc.wait()
    if not checked:
        sys.exit('window_scan_bench: the saved list does not have every page scanned (%s)' % folder)

    pings, maps = read_probe(probe_out)
    trips = round_trips(pings, trigger, end, probe_end)
    idle = round_trips(pings, trigger - 1.5e9, trigger - 0.6e9, probe_end)
    menu = None
    if menu_key is not None:
        shown = [m for m in maps if m > menu_key]
        if shown:
            menu = (shown[0] - menu_key) / 1e6
    seconds = (end - trigger) / 1e9
    # Of the longest round trip, how long the main thread ran. Over every round trip above
    # 20 ms: the share of the time it ran, and the share it was runnable but had no CPU.
    longest = max((((r if r >= 0 else probe_end) - t0), t0) for t0, r in pings
                  if trigger <= t0 <= end)
    inside = [x for x in samples if longest[1] <= x[0] <= longest[1] + longest[0]]
    ran = (inside[-1][1] - inside[0][1]) / 1e6 if len(inside) > 1 else 0.0
    slow = slow_ns = slow_ran = 0
    runnable = counted = 0
    for t0, r in pings:
        trip = (r if r >= 0 else probe_end) - t0
        if not trigger <= t0 <= end or trip <= 20e6:
            continue
        inside = [x for x in samples if t0 <= x[0] <= t0 + trip]
        if len(inside) > 1:
            slow += 1
            slow_ns += inside[-1][0] - inside[0][0]
            slow_ran += inside[-1][1] - inside[0][1]
            runnable += sum(1 for x in inside if x[2])
            counted += len(inside)
    ran_share = 100.0 * slow_ran / max(slow_ns, 1)
    print('Window scan (%s, %d pages): longest round trip %.1f ms (%.2f s into the scan; the '
          'main thread ran %.0f ms of it), 99th percentile %.1f ms (%d pings, %d over 20 ms, in '
          'which the main thread ran %.0f%% of the time and waited for a CPU %.0f%%; idle '
          'before: longest %.1f ms); scan %.2f s, pagewarden-cli scan --all %.2f s (%.2f x); '
          'Help menu shown %s after its key'
          % (label, args.pages, max(trips), (longest[1] - trigger) / 1e9, ran,
             percentile(trips, 0.99), len(trips), slow, ran_share,
             max(0.0, 100.0 * runnable / max(counted, 1) - ran_share), max(idle), seconds,
             cli_seconds, seconds / cli_seconds,
             '%.0f ms' % menu if menu is not None else '(not measured)'), flush=True)


def load_probe():
    spec = importlib.util.spec_from_file_location('ping_probe', PROBE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Pinger:
    """_NET_WM_PING every 20 ms from this process, as ping_probe.py sends them."""

    def __init__(self, probe, display):
        self.p = probe
        self.x = probe.xlib
        self.dpy = self.x.XOpenDisplay(display.encode())
        self.x.XSetErrorHandler(probe._on_error)
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.protocols = self.x.XInternAtom(self.dpy, b'WM_PROTOCOLS', 0)
        self.ping = self.x.XInternAtom(self.dpy, b'_NET_WM_PING', 0)
        self.x.XSelectInput(self.dpy, self.root, probe.SubstructureNotifyMask | probe.StructureNotifyMask)
        self.x.XFlush(self.dpy)

    def run(self, wid, seconds, interval=0.02):
        """Returns [(sent_ns, received_ns or -1)]."""
        p, x = self.p, self.x
        win = int(wid, 0)
        sent = {}
        pings = []
        seq = 0x50000000
        start = now_ns()
        next_send = start
        end = start + int(seconds * 1e9)
        fd = x.XConnectionNumber(self.dpy)
        event = p.XEvent()
        while now_ns() < end:
            t = now_ns()
            if t >= next_send:
                seq += 1
                message = p.XEvent()
                c = message.xclient
                c.type = p.ClientMessage
                c.window = win
                c.message_type = self.protocols
                c.format = 32
                c.l[0] = self.ping
                c.l[1] = seq
                c.l[2] = win
                x.XSendEvent(self.dpy, win, 0, 0, ctypes.byref(message))
                x.XFlush(self.dpy)
                sent[seq] = t
                next_send += int(interval * 1e9)
            while x.XPending(self.dpy):
                x.XNextEvent(self.dpy, ctypes.byref(event))
                if event.type != p.ClientMessage:
                    continue
                c = event.xclient
                if c.message_type != self.protocols or (c.l[0] & 0xffffffff) != self.ping:
                    continue
                t0 = sent.pop(c.l[1] & 0xffffffff, None)
                if t0 is not None:
                    pings.append((t0, now_ns()))
            select.select([fd], [], [], max(0.0, (next_send - now_ns()) / 1e9))
        pings += [(t0, -1) for t0 in sent.values()]
        return sorted(pings)


def start_run(args, env, base, folder, label):
    start_file = os.path.join(folder, 'start.vgl')
    shutil.copyfile(base, start_file)
    log = open(os.path.join(folder, 'pagewarden-start.log'), 'w')
    proc = subprocess.Popen([args.pagewarden, start_file], env=env, stdout=log, stderr=log,
                            cwd=folder)
    wid = None
    deadline = time.monotonic() + 60
    while wid is None and time.monotonic() < deadline:
        wid = find_window(env, proc.pid)
    mapped = now_ns()
    if wid is None:
        sys.exit('window_scan_bench: no window')
    written = os.stat(start_file).st_mtime_ns
    # The main thread's run time, sampled beside the pings, from a thread of this process.
    samples, sampling, sampler = sample_run_time(proc.pid)
    pings = args.pinger.run(wid, 5)
    probe_end = now_ns()
    sampling.set()
    sampler.join()
    saved = os.stat(start_file).st_mtime_ns != written
    proc.kill()  # a stop of 65,534 scans is not what this measures
    proc.wait()
    answered = [received for _, received in pings if received >= 0]
    first_sent = pings[0][0] if pings else probe_end
    trips = round_trips(pings, 0, probe_end, probe_end)
    # Once the window has answered: the longest round trip, and how long the main thread ran
    # in it (a write flushed to disk waits without running).
    after = [(((r if r >= 0 else probe_end) - t0), t0) for t0, r in pings
             if answered and t0 >= min(answered)]
    later, ran = (-1.0, 0.0)
    if after:
        longest = max(after)
        inside = [x for x in samples if longest[1] <= x[0] <= longest[1] + longest[0]]
        later = longest[0] / 1e6
        ran = (inside[-1][1] - inside[0][1]) / 1e6 if len(inside) > 1 else 0.0
    print('Window start (%s, %d due pages): first answer %s after the map (the probe\'s first '
          'ping %.0f ms after it); longest round trip in the first 5 s %.1f ms, after the first '
          'answer %.1f ms (the main thread ran %.0f ms of it); the list %s written in the first 5 s'
          % (label, args.start_pages,
             '%.0f ms' % ((min(answered) - mapped) / 1e6) if answered else 'never',
             (first_sent - mapped) / 1e6, max(trips) if trips else -1, later, ran,
             'was' if saved else 'was not'), flush=True)


def minimise_run(args, env, base, folder, label):
    start_file = os.path.join(folder, 'minimise.vgl')
    shutil.copyfile(base, start_file)
    log = open(os.path.join(folder, 'pagewarden-minimise.log'), 'w')
    proc = subprocess.Popen([args.pagewarden, start_file], env=env, stdout=log, stderr=log,
                            cwd=folder)
    wid = None
    deadline = time.monotonic() + 60
    while wid is None and time.monotonic() < deadline:
        wid = find_window(env, proc.pid)
    if wid is None:
        sys.exit('window_scan_bench: no window')
    time.sleep(3)
    written = os.stat(start_file).st_mtime_ns
    samples, sampling, sampler = sample_run_time(proc.pid)
    minimised = []
    replaced = []

    def minimise():
        minimised.append(now_ns())
        subprocess.run(['xdotool', 'windowminimize', wid], env=env, check=True)

    def watch_file():
        while not sampling.is_set() and not replaced:
            if os.stat(start_file).st_mtime_ns != written:
                replaced.append(now_ns())
            time.sleep(0.005)
    watcher = threading.Thread(target=watch_file)
    watcher.start()
    timer = threading.Timer(1.5, minimise)
    timer.start()
    pings = args.pinger.run(wid, 5)
    probe_end = now_ns()
    sampling.set()
    timer.join()
    sampler.join()
    watcher.join()
    proc.kill()  # a stop of 65,534 scans is not what this measures
    proc.wait()

    def longest(first, last):
        trips = [(((r if r >= 0 else probe_end) - t0), t0) for t0, r in pings if first <= t0 <= last]
        if not trips:
            return -1.0, 0.0
        trip, sent = max(trips)
        inside = [x for x in samples if sent <= x[0] <= sent + trip]
        ran = (inside[-1][1] - inside[0][1]) / 1e6 if len(inside) > 1 else 0.0
        return trip / 1e6, ran
    at = minimised[0] if minimised else probe_end
    before, before_ran = longest(0, at)
    after, after_ran = longest(at, probe_end)
    print('Window minimise (%s, %d pages, scans running): longest round trip before the minimise '
          '%.1f ms (the main thread ran %.0f ms of it), after it %.1f ms (ran %.0f ms); the list '
          '%s' % (label, args.start_pages, before, before_ran, after, after_ran,
                  'replaced %.0f ms after the minimise' % ((replaced[0] - at) / 1e6) if replaced
                  else 'not written'), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', default=os.path.join(ROOT, 'build', 'release'))
    parser.add_argument('--probe')
    parser.add_argument('--pagewarden')
    parser.add_argument('--cli')
    parser.add_argument('--nginx-bench')
    parser.add_argument('--display', default=':141')
    parser.add_argument('--pages', type=int, default=50000)
    parser.add_argument('--start-pages', type=int, default=65534)
    parser.add_argument('--modes', default='details,icons')
    parser.add_argument('--accessibility', default='off,on')
    parser.add_argument('--only', choices=['scan', 'start', 'minimise'])
    parser.add_argument('--runs', type=int, default=1)
    args = parser.parse_args()
    global PROBE
    PROBE = args.probe or PROBE
    args.pagewarden = args.pagewarden or os.path.join(args.build, 'src', 'app', 'pagewarden')
    args.cli = args.cli or os.path.join(args.build, 'src', 'cli', 'pagewarden-cli')
    args.nginx_bench = args.nginx_bench or os.path.join(args.build, 'bench', 'nginx_scan_bench')

    root = tempfile.mkdtemp(prefix='window_scan_bench.')
    session = Session(args.display, root)
    servers = []
    try:
        session.start_x()
        args.pinger = Pinger(load_probe(), args.display)
        base = start_base = None
        if args.only not in ('start', 'minimise'):
            site = os.path.join(root, 'site')
            servers.append(serve(args.nginx_bench, site, args.pages))
            base = os.path.join(site, 'pages.vgl')
            # Scanned once, so that no page is due when the window starts.
            subprocess.run([args.cli, 'scan', base, '--all'], env=session.env, check=True,
                           stdout=subprocess.DEVNULL)
        if args.only != 'scan':
            start_site = os.path.join(root, 'start-site')
            servers.append(serve(args.nginx_bench, start_site, args.start_pages))
            start_base = os.path.join(start_site, 'pages.vgl')
        for accessibility in args.accessibility.split(','):
            env = session.start_accessibility() if accessibility == 'on' else session.env
            for mode in args.modes.split(','):
                details = mode == 'details'
                write_settings(env, details)
                label = '%s, accessibility %s' % ('Details' if details else 'Large Icons',
                                                   accessibility)
                folder = os.path.join(root, 'run-%s-%s' % (mode, accessibility))
                os.makedirs(folder, exist_ok=True)
                for _ in range(args.runs):
                    if base:
                        scan_run(args, env, base, folder, label)
                    if start_base and args.only != 'minimise':
                        start_run(args, env, start_base, folder, label)
                    if start_base and args.only in (None, 'minimise'):
                        minimise_run(args, env, start_base, folder, label)
            if accessibility == 'on':
                session.stop_accessibility()
    finally:
        for server in servers:
            server.terminate()
            server.wait()
        session.stop()
    shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
