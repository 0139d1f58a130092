#!/usr/bin/env python3
"""Commands over a whole large list, in the real window, as a person gives them.

Starts Xvfb and openbox on DISPLAY, and for each case the real pagewarden program on a list
of PAGES changed pages (its own home, settings and folder), with or without the
accessibility bus (at-spi2-core's bus launcher under dbus-run-session, Qt told to use it).
In the case's view (Details or Large Icons, Only Updated Pages or all pages) and after a
click on a column heading, it selects every row with Ctrl+A and gives the command with
xdotool: Del, Mark as Seen or Scan Now from the context menu, Ctrl+C or Ctrl+X. The
main-thread probe (ping_probe.py) pings the window every 10 ms throughout; from the key
press (once xdotool has handed it to the X server) it measures how long until the window
answers again, and the longest stall, with the main thread's own run time in each (from
/proc, sampled every 2 ms: a main thread that waits for a CPU on a loaded machine runs less
than the stall lasts). The window is then closed with SIGTERM, which saves the list, and the
saved file is checked.

usage: window_commands_bench.py --program PAGEWARDEN --cli PAGEWARDEN-CLI
           --make-pages MAKE_PAGES_FILE [--display :142] [--pages N,...]
           [--cases NAME,...] [--accessibility off,on] [--timeout SECONDS] [--perf DIR]
Prints one line per case; exits 1 when a command left the list wrong. --perf records the
main thread with perf (call graphs) from the key to the end of each case's command, into
DIR/CASE-PAGES-ACCESSIBILITY.data. The probe is
../shared/tools/ping_probe.py (beside the checkout) unless PING_PROBE names another.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The probe lives in the shared folder beside the checkout.
PROBE = os.environ.get('PING_PROBE', os.path.join(ROOT, '..', 'shared', 'tools', 'ping_probe.py'))
STALL_MS = 50  # a round trip above this is the window not answering
QUIET_S = 1.0  # answered at once for this long after the last stall: the command is over

# name: (view, only updated pages, sort column, command)
CASES = {
    'delete-details': ('details', False, 'status', 'delete'),
    'delete-icons': ('icons', False, None, 'delete'),
    'seen-details': ('details', False, 'status', 'seen'),
    'seen-only-updated': ('details', True, 'url', 'seen'),
    'seen-icons-only-updated': ('icons', True, None, 'seen'),
    'scan-details': ('details', False, 'status', 'scan'),
    'scan-only-updated': ('details', True, None, 'scan'),
    'copy-details': ('details', False, 'status', 'copy'),
    'cut-icons': ('icons', False, None, 'cut'),
}
# The heading's place in the Details view (default widths 150, 75 and 400 pixels).
HEADING_X = {'description': 60, 'status': 185, 'url': 400}


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


class Display:
    """Xvfb with openbox, for every case."""

    def __init__(self, name, work):
        self.name = name
        env = dict(os.environ, DISPLAY=name)
        self.xvfb = subprocess.Popen(['Xvfb', name, '-screen', '0', '1280x1024x24', '-nolisten',
                                      'tcp'], stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(work, 'xvfb.log'), 'w'))
        for _ in range(200):
            if subprocess.run(['xdotool', 'getdisplaygeometry'], env=env,
                              capture_output=True).returncode == 0:
                break
            time.sleep(0.05)
        else:
            sys.exit('window_commands_bench: Xvfb did not start on ' + name)
        self.wm = subprocess.Popen(['openbox'], env=env, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(work, 'openbox.log'), 'w'))
        time.sleep(0.5)

    def close(self):
        for process in (self.wm, self.xvfb):
            process.terminate()
            process.wait()


def xdotool(*args):
    return run('xdotool', *args)


class Probe:
    def __init__(self, window, path):
        self.path = path
        self.process = subprocess.Popen([sys.executable, PROBE, '--window', str(window),
                                         '--interval', '0.01', '--out', path])

    def pings(self):
        """(send_ns, recv_ns or None) of each ping so far."""
        out = []
        with open(self.path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[0].isdigit():
                    recv = int(parts[2])
                    out.append((int(parts[1]), None if recv < 0 else recv))
        return out

    def menu_mapped_since(self, since_ns):
        with open(self.path) as f:
            return any(line.startswith('M ') and int(line.split()[2]) >= since_ns for line in f)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait()


def run_time_ns(pid):
    """The main thread's time on a CPU so far, in ns."""
    with open('/proc/%d/task/%d/schedstat' % (pid, pid)) as stat:
        return int(stat.read().split()[0])


class RunTimes:
    """The main thread's run time, sampled every 2 ms from a thread of this process."""

    def __init__(self, pid):
        self.samples = []  # (monotonic ns, run time ns)
        self.done = threading.Event()

        def sample():
            while not self.done.is_set():
                try:
                    self.samples.append((time.monotonic_ns(), run_time_ns(pid)))
                except OSError:
                    return
                time.sleep(0.002)
        self.thread = threading.Thread(target=sample)
        self.thread.start()

    def stop(self):
        self.done.set()
        self.thread.join()

    def ran_ms(self, first_ns, last_ns):
        """How long the main thread ran between these times (as closely as sampled)."""
        inside = [ran for at, ran in self.samples if first_ns <= at <= last_ns]
        before = [ran for at, ran in self.samples if at < first_ns]
        start = before[-1] if before else (inside[0] if inside else 0)
        return (inside[-1] - start) / 1e6 if inside else 0.0


def longest_trip(probe, since_ns, until_ns):
    """(send ns, round trip ns) of the longest round trip of a ping sent from since_ns on."""
    trips = [(send, (recv if recv is not None else until_ns) - send)
             for send, recv in probe.pings() if since_ns <= send <= until_ns]
    return max(trips, key=lambda trip: trip[1], default=(since_ns, 0))


def wait_quiet(probe, since_ns, timeout_s):
    """Waits until the window has answered every ping at once for QUIET_S after since_ns.
    Returns (answered again after ms, longest stall ms), or None on timeout."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        time.sleep(0.1)
        pings = [p for p in probe.pings() if p[0] >= since_ns]
        now = time.monotonic_ns()
        # A ping still unanswered counts with the time it has waited so far.
        trips = [((recv if recv is not None else now) - send) / 1e6 for send, recv in pings]
        if not pings or pings[-1][1] is None:
            continue
        last_stall = max((i for i, t in enumerate(trips) if t > STALL_MS), default=-1)
        answered = pings[last_stall][1] if last_stall >= 0 else pings[0][1]
        if (now - answered) / 1e9 < QUIET_S:
            continue
        return (answered - since_ns) / 1e6, max(trips)
    return None


def shoot(args, name):
    if args.screenshots and args.shooter:
        os.makedirs(args.screenshots, exist_ok=True)
        subprocess.run([args.shooter, os.path.join(args.screenshots, name)], check=False,
                       env=dict(os.environ, XDG_RUNTIME_DIR=args.screenshots),
                       stderr=subprocess.DEVNULL)


def alive(pid, program):
    """Whether the process runs (a zombie has ended)."""
    if program.pid == pid:
        return program.poll() is None
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def settings_text(view, only_updated):
    return ('[Vigilon]\nDetailView=%d\nShowOnlyNew=%d\n' %
            (1 if view == 'details' else 0, 1 if only_updated else 0))


def one_case(args, display, name, pages, accessibility, lists):
    view, only_updated, sort, command = CASES[name]
    work = tempfile.mkdtemp(prefix='window-bench-')
    try:
        for sub in ('home', 'config/Morvane Corp', 'data', 'cache', 'run', 'files'):
            os.makedirs(os.path.join(work, sub), exist_ok=True)
        os.chmod(os.path.join(work, 'run'), 0o700)
        with open(os.path.join(work, 'config/Morvane Corp/Lumenfair.conf'), 'w') as f:
            f.write(settings_text(view, only_updated))
        pages_file = os.path.join(work, 'files', 'Pages.vgl')
        shutil.copy(lists[pages], pages_file)
        env = dict(os.environ, DISPLAY=display.name, HOME=os.path.join(work, 'home'),
                   XDG_CONFIG_HOME=os.path.join(work, 'config'),
                   XDG_DATA_HOME=os.path.join(work, 'data'),
                   XDG_CACHE_HOME=os.path.join(work, 'cache'),
                   XDG_RUNTIME_DIR=os.path.join(work, 'run'))
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        env.pop('SESSION_MANAGER', None)
        if accessibility:
            env.update(QT_ACCESSIBILITY='1', QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1')
            argv = ['dbus-run-session', '--', 'sh', '-c',
                    '/usr/libexec/at-spi-bus-launcher --launch-immediately & '
                    'sleep 0.5; exec "$0" "$1"', args.program, pages_file]
        else:
            env.update(NO_AT_BRIDGE='1', QT_ACCESSIBILITY='0')
            argv = [args.program, pages_file]
        log = open(os.path.join(work, 'program.log'), 'w')
        program = subprocess.Popen(argv, env=env, cwd=os.path.join(work, 'files'),
                                   stdout=log, stderr=log, start_new_session=True)
        os.environ['DISPLAY'] = display.name
        window = xdotool('search', '--sync', '--onlyvisible', '--name', 'Pages').split()[0]
        window_pid = int(xdotool('getwindowpid', window))
        xdotool('windowactivate', '--sync', window)
        xdotool('windowsize', '--sync', window, '900', '700')
        probe = Probe(window, os.path.join(work, 'probe.txt'))
        time.sleep(0.3)
        if wait_quiet(probe, time.monotonic_ns(), 120) is None:
            return name, pages, accessibility, None, 'the window never answered after the start'
        # Below the menu bar: in Details the heading, then the rows; in Large Icons the
        # first icon (places in the window as xdotool counts them).
        if sort is not None and view == 'details':
            xdotool('mousemove', '--window', window, str(HEADING_X[sort]), '28', 'click', '1')
            wait_quiet(probe, time.monotonic_ns(), args.timeout)
        row_x, row_y = (60, 60) if view == 'details' else (40, 45)
        xdotool('mousemove', '--window', window, str(row_x), str(row_y), 'click', '1')
        time.sleep(0.2)
        xdotool('key', 'ctrl+a')
        wait_quiet(probe, time.monotonic_ns(), args.timeout)
        if command in ('seen', 'scan'):
            before = time.monotonic_ns()
            xdotool('mousemove', '--window', window, str(row_x), str(row_y), 'click', '3')
            for _ in range(200):
                if probe.menu_mapped_since(before):
                    break
                time.sleep(0.02)
            else:
                return name, pages, accessibility, None, 'no context menu'
            time.sleep(0.2)
        shoot(args, '%s-%d-%s-before.png' % (name, pages, 'on' if accessibility else 'off'))
        key = {'delete': 'Delete', 'seen': 'm', 'scan': 's', 'copy': 'ctrl+c',
               'cut': 'ctrl+x'}[command]
        # Timed from the moment the key is with the X server: a ping sent after it reaches
        # the window after the key does.
        run_times = RunTimes(window_pid)
        perf = None
        if args.perf:
            os.makedirs(args.perf, exist_ok=True)
            perf = subprocess.Popen(
                ['perf', 'record', '--call-graph', 'dwarf,16384', '-F', '1000', '-t', str(window_pid), '-o',
                 os.path.join(args.perf, '%s-%d-%s.data' % (name, pages,
                                                           'on' if accessibility else 'off'))],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)  # perf is attached before the key
        xdotool('key', key)
        start = time.monotonic_ns()
        figures = wait_quiet(probe, start, args.timeout)
        if perf is not None:
            perf.send_signal(signal.SIGINT)
            perf.wait()
        run_times.stop()
        if figures is not None:
            end = start + int(figures[0] * 1e6)
            stall_at, stall_ns = longest_trip(probe, start, end)
            figures = figures + (run_times.ran_ms(start, end),
                                 run_times.ran_ms(stall_at, stall_at + stall_ns))
        probe.stop()
        shoot(args, '%s-%d-%s-after.png' % (name, pages, 'on' if accessibility else 'off'))
        # SIGTERM closes the window as Exit does, which saves the list; it goes to the
        # program itself, not to the bus session around it.
        os.kill(window_pid, signal.SIGTERM)
        deadline = time.monotonic() + (args.timeout if figures is not None else 5)
        while alive(window_pid, program) and time.monotonic() < deadline:
            time.sleep(0.05)
        deaf = alive(window_pid, program)
        try:
            os.killpg(program.pid, signal.SIGKILL if deaf else signal.SIGTERM)
        except ProcessLookupError:
            pass  # the program was the session's only process, and it has ended
        program.wait()
        if deaf:
            return name, pages, accessibility, figures, 'deaf to SIGTERM'
        if figures is None:
            return name, pages, accessibility, None, 'still busy after %d s' % args.timeout
        listed = run(args.cli, 'list', pages_file).splitlines()
        changed = sum(1 for line in listed if '\tChanged!\t' in line)
        expected = {
            'delete': (0, 0),
            'seen': (pages, 0),
            'cut': (pages, None),
            'copy': (pages, None),
            'scan': (pages, None),
        }[command]
        if len(listed) != expected[0] or (expected[1] is not None and changed != expected[1]):
            return name, pages, accessibility, figures, (
                'wrong list after the command: %d pages, %d changed' % (len(listed), changed))
        return name, pages, accessibility, figures, None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--program', required=True)
    ap.add_argument('--cli', required=True)
    ap.add_argument('--make-pages', required=True)
    ap.add_argument('--display', default=':142')
    ap.add_argument('--pages', default='65534')
    ap.add_argument('--cases', default=','.join(CASES))
    ap.add_argument('--accessibility', default='off,on')
    ap.add_argument('--timeout', type=float, default=60)
    ap.add_argument('--screenshots', help='folder for pictures of the screen before and after each command')
    ap.add_argument('--shooter', help='the program that takes them (tests/view/exchange/x_screenshot)')
    ap.add_argument('--perf', help='a folder for perf records of the main thread during each command')
    args = ap.parse_args()
    args.program, args.cli, args.make_pages = (
        os.path.abspath(path) for path in (args.program, args.cli, args.make_pages))
    work = tempfile.mkdtemp(prefix='window-bench-lists-')
    display = Display(args.display, work)
    # A loopback port that takes connections and never answers: a scan waits there
    # instead of failing at once, so Scan Now measures the queueing alone.
    silent = socket.socket()
    silent.bind(('127.0.0.1', 0))
    silent.listen(4096)
    url_base = 'http://127.0.0.1:%d/' % silent.getsockname()[1]
    failed = False
    try:
        lists = {}
        for pages in (int(p) for p in args.pages.split(',')):
            lists[pages] = os.path.join(work, '%d.vgl' % pages)
            run(args.make_pages, lists[pages], str(pages), url_base)
        for pages in lists:
            for name in args.cases.split(','):
                for accessibility in (a == 'on' for a in args.accessibility.split(',')):
                    _, _, _, figures, error = one_case(args, display, name, pages, accessibility,
                                                       lists)
                    text = 'Window, %s, %d pages, accessibility %s: ' % (
                        name, pages, 'on' if accessibility else 'off')
                    if figures is not None:
                        text += ('answers after %.0f ms (main thread ran %.0f ms), longest stall '
                                 '%.0f ms (main thread ran %.0f ms)' %
                                 (figures[0], figures[2], figures[1], figures[3]))
                    if error is not None:
                        text += ('; ' if figures is not None else '') + error
                        failed = failed or not error.startswith('still busy')
                    print(text, flush=True)
    finally:
        silent.close()
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
