#!/usr/bin/env python3
"""The What Changed window of a long page, in the real program, as a person opens it.

Starts Xvfb and openbox on DISPLAY, a loopback web server with one page of about SIZE bytes
in PARAGRAPHS paragraphs, of which each version rewrites CHANGED, and pagewarden-cli, which
adds the page and scans it again so that the history keeps two versions. Then the real
pagewarden program on that list (its own home, settings and folder): the page selected,
Ctrl+H opens What Changed, and the main-thread probe (ping_probe.py) pings the list's
window every 10 ms until the difference is shown and the window has answered at once for a
second; the window is closed with Esc, and so RUNS times. Then, the window open on the
newest version, the page changes again and Scan Now (from the page's menu) keeps a third
version, which the open window follows. For each it prints how long until the window
answered again, the longest round trip of a ping (the longest the main thread kept input
waiting) and the main thread's own run time meanwhile (from /proc, user and system).

With --one-line the page is instead a JSON text of SIZE bytes on a single line, as a
minified answer is (compared as it is, so its difference is one very long line), with
CHANGED items spread over it saying something of each version.

usage: what_changed_window_bench.py --program PAGEWARDEN --cli PAGEWARDEN-CLI
           [--display :184] [--runs 3] [--size 1200000] [--paragraphs 4000]
           [--changed 200] [--one-line] [--settle SECONDS]
           [--screenshots DIR --shooter X_SCREENSHOT] [--perf FILE]
--perf records the main thread with perf (DWARF call graphs) during the first open.
The probe is ../shared/tools/ping_probe.py (beside the checkout) unless PING_PROBE names
another.
"""
import argparse
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROBE = os.environ.get('PING_PROBE', os.path.join(ROOT, '..', 'shared', 'tools', 'ping_probe.py'))
STALL_MS = 50  # a round trip above this is the window not answering
QUIET_S = 1.0  # answered at once for this long after the last stall: the command is over
TICKS = os.sysconf('SC_CLK_TCK')


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def xdotool(*args):
    return run('xdotool', *args)


def page(version, size, paragraphs, changed):
    """The page's text in `version`: paragraphs of about the same length, `changed` of them
    (spread over the page) saying something of this version."""
    every = max(1, paragraphs // changed)
    filler = 'the words a long page has around what it reports, said once more and again '
    per = max(40, size // paragraphs - 12)
    body = (filler * (per // len(filler) + 1))[:per]
    parts = ['<html><head><title>Long page</title></head><body>\n']
    for p in range(paragraphs):
        news = p % every == version % every and p // every < changed
        head = 'Paragraph %d: ' % p
        if news:
            head += 'in version %d the report says something new about item %d, ' % (version, p)
        parts.append('<p>' + head + body + '</p>\n')
    parts.append('</body></html>\n')
    return ''.join(parts).encode()


def one_line(version, size, changed):
    """A JSON text of about `size` bytes on one line: items of about the same length,
    `changed` of them (spread over the text) saying something of this version."""
    items = max(1, size // 100)
    every = max(1, items // changed)
    parts = []
    for i in range(items):
        note = 'the words a long answer carries around what it reports'
        if i % every == version % every and i // every < changed:
            note = 'in version %d item %d reports something new' % (version, i)
        parts.append('{"id":%d,"name":"item %d","note":"%s"}' % (i, i, note))
    return ('{"items":[' + ','.join(parts) + ']}\n').encode()


class Site:
    """One page on a loopback port, its body swapped between scans."""

    def __init__(self):
        site = self
        self.body = b''
        self.content_type = 'text/html; charset=utf-8'

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = site.body
                self.send_response(200)
                self.send_header('Content-Type', site.content_type)
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.url = 'http://127.0.0.1:%d/page.html' % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


class Display:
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
            sys.exit('what_changed_window_bench: Xvfb did not start on ' + name)
        self.wm = subprocess.Popen(['openbox'], env=env, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(work, 'openbox.log'), 'w'))
        time.sleep(0.5)

    def close(self):
        for process in (self.wm, self.xvfb):
            process.terminate()
            process.wait()


class Probe:
    def __init__(self, window, path):
        self.path = path
        self.process = subprocess.Popen([sys.executable, PROBE, '--window', str(window),
                                         '--interval', '0.01', '--out', path])

    def pings(self):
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


def wait_quiet(probe, since_ns, timeout_s, done=lambda: True):
    """Waits until done() and the window has answered every ping at once for QUIET_S after
    since_ns. Returns (answered again after ms, longest round trip ms), or None."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        time.sleep(0.1)
        if not done():
            continue
        pings = [p for p in probe.pings() if p[0] >= since_ns]
        now = time.monotonic_ns()
        trips = [((recv if recv is not None else now) - send) / 1e6 for send, recv in pings]
        if not pings or pings[-1][1] is None:
            continue
        last_stall = max((i for i, t in enumerate(trips) if t > STALL_MS), default=-1)
        answered = pings[last_stall][1] if last_stall >= 0 else pings[0][1]
        if (now - answered) / 1e9 < QUIET_S:
            continue
        return (answered - since_ns) / 1e6, max(trips)
    return None


def main_thread_ms(pid):
    """The main thread's user and system time so far."""
    with open('/proc/%d/task/%d/stat' % (pid, pid)) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / TICKS


def shoot(args, name):
    if args.screenshots and args.shooter:
        os.makedirs(args.screenshots, exist_ok=True)
        subprocess.run([args.shooter, os.path.join(args.screenshots, name)], check=False,
                       env=dict(os.environ, XDG_RUNTIME_DIR=args.screenshots),
                       stderr=subprocess.DEVNULL)


def what_changed_windows():
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^What Changed'],
                           capture_output=True, text=True).stdout.split()
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--program', required=True)
    ap.add_argument('--cli', required=True)
    ap.add_argument('--display', default=':184')
    ap.add_argument('--runs', type=int, default=3)
    ap.add_argument('--size', type=int, default=1200000)
    ap.add_argument('--paragraphs', type=int, default=4000)
    ap.add_argument('--changed', type=int, default=200)
    ap.add_argument('--one-line', action='store_true',
                    help='a JSON text on a single line instead of HTML paragraphs')
    ap.add_argument('--timeout', type=float, default=60)
    ap.add_argument('--settle', type=float, default=0,
                    help='watch each open for at least this many seconds, for a comparison '
                         'that takes a while before the window builds the difference')
    ap.add_argument('--perf', help="perf record's output of the main thread during the first open")
    ap.add_argument('--screenshots', help='folder for pictures of the window')
    ap.add_argument('--shooter', help='the program that takes them (tests/view/exchange/x_screenshot)')
    args = ap.parse_args()
    args.program, args.cli = os.path.abspath(args.program), os.path.abspath(args.cli)
    if args.shooter:
        args.shooter = os.path.abspath(args.shooter)
    work = tempfile.mkdtemp(prefix='what-changed-bench-')
    display = Display(args.display, work)
    site = Site()
    program = None
    failed = False
    try:
        for sub in ('home', 'config', 'data', 'cache', 'run', 'files'):
            os.makedirs(os.path.join(work, sub), exist_ok=True)
        os.chmod(os.path.join(work, 'run'), 0o700)
        env = dict(os.environ, DISPLAY=display.name, HOME=os.path.join(work, 'home'),
                   XDG_CONFIG_HOME=os.path.join(work, 'config'),
                   XDG_DATA_HOME=os.path.join(work, 'data'),
                   XDG_CACHE_HOME=os.path.join(work, 'cache'),
                   XDG_RUNTIME_DIR=os.path.join(work, 'run'), NO_AT_BRIDGE='1',
                   QT_ACCESSIBILITY='0')
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        env.pop('SESSION_MANAGER', None)
        pages_file = os.path.join(work, 'files', 'Pages.vgl')
        if args.one_line:
            site.content_type = 'application/json'

            def version(n):
                return one_line(n, args.size, args.changed)
        else:
            def version(n):
                return page(n, args.size, args.paragraphs, args.changed)
        site.body = version(0)
        run(args.cli, 'add', pages_file, site.url, 'Long page', env=env)
        site.body = version(1)
        run(args.cli, 'scan', '--all', pages_file, env=env)
        log = open(os.path.join(work, 'program.log'), 'w')
        program = subprocess.Popen([args.program, pages_file], env=env,
                                   cwd=os.path.join(work, 'files'), stdout=log, stderr=log,
                                   start_new_session=True)
        os.environ['DISPLAY'] = display.name
        window = xdotool('search', '--sync', '--onlyvisible', '--name', 'Pages').split()[0]
        pid = int(xdotool('getwindowpid', window))
        xdotool('windowactivate', '--sync', window)
        xdotool('windowsize', '--sync', window, '900', '600')
        xdotool('windowmove', '--sync', window, '0', '0')
        probe = Probe(window, os.path.join(work, 'probe.txt'))
        time.sleep(0.3)
        if wait_quiet(probe, time.monotonic_ns(), 120) is None:
            sys.exit('what_changed_window_bench: the window never answered after the start')
        xdotool('mousemove', '--window', window, '60', '60', 'click', '1')
        wait_quiet(probe, time.monotonic_ns(), args.timeout)
        load = open('/proc/loadavg').read().split()[0]
        if args.one_line:
            print('What Changed of a %d-byte JSON text on one line, %d items changed (load %s):' %
                  (len(site.body), args.changed, load), flush=True)
        else:
            print('What Changed of a %d-byte page, %d of %d paragraphs changed (load %s):' %
                  (len(site.body), args.changed, args.paragraphs, load), flush=True)

        def measure(name, action, done):
            cpu = main_thread_ms(pid)
            start = time.monotonic_ns()
            action()
            figures = wait_quiet(probe, start, args.timeout, done)
            cpu = main_thread_ms(pid) - cpu
            if figures is None:
                print('  %s: still busy after %d s' % (name, args.timeout), flush=True)
                return False
            print('  %s: answers after %.0f ms, longest round trip %.0f ms, main thread ran '
                  '%.0f ms' % (name, figures[0], figures[1], cpu), flush=True)
            return True

        for i in range(args.runs):
            xdotool('windowactivate', '--sync', window)
            perf = None
            if args.perf and i == 0:
                perf = subprocess.Popen(['perf', 'record', '--call-graph', 'dwarf,16384', '-F', '2000', '-o', os.path.abspath(args.perf),
                                         '-t', str(pid)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                time.sleep(1)
            settled = time.monotonic() + args.settle
            opened = measure('open %d' % (i + 1), lambda: xdotool('key', 'ctrl+h'),
                             lambda: what_changed_windows() and time.monotonic() > settled)
            if perf is not None:
                perf.send_signal(signal.SIGINT)
                perf.wait()
            if not opened:
                failed = True
                break
            if i + 1 < args.runs:
                xdotool('windowactivate', '--sync', what_changed_windows()[0])
                xdotool('key', 'Escape')
                wait_quiet(probe, time.monotonic_ns(), args.timeout,
                           lambda: not what_changed_windows())
        changes = what_changed_windows()
        if changes:
            xdotool('windowmove', '--sync', changes[0], '320', '200')
            time.sleep(0.5)
        shoot(args, 'what-changed-long.png')
        # The window stays open on the newest; a scan keeps a newer one.
        site.body = version(2)
        xdotool('windowactivate', '--sync', window)
        before = time.monotonic_ns()
        xdotool('mousemove', '--window', window, '60', '60', 'click', '3')
        for _ in range(200):
            if probe.menu_mapped_since(before):
                break
            time.sleep(0.02)
        time.sleep(0.2)
        # The check, the keeping and the window's comparison take a while before the
        # window has anything to do: it is watched for some seconds whatever it does.
        until = time.monotonic() + 5
        if not measure('a scan keeps a new version', lambda: xdotool('key', 's'),
                       lambda: time.monotonic() > until):
            failed = True
        time.sleep(1)
        if changes:
            xdotool('windowactivate', '--sync', changes[0])
            time.sleep(0.5)
        shoot(args, 'what-changed-followed.png')
        probe.stop()
    finally:
        if program is not None:
            try:
                os.killpg(program.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()
        site.close()
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
