#!/usr/bin/env python3
"""Times `pagewarden-cli scan --all` over many sites, each answering slowly, and checks that
no site ever had more connections at once than its limit.

nginx, started here with a configuration and folders of its own, listens on one free port on
each of the host addresses 127.0.0.1 to 127.0.0.HOSTS (all loopback) and answers every page
with the same PAGE_BYTES bytes, held back with limit_rate so that each answer takes about
100 ms. The list holds PAGES pages spread round-robin over the hosts. Each scan starts from
the same copy of the list, with a throwaway HOME, XDG_CONFIG_HOME and XDG_DATA_HOME, and is
timed from the cli's start to its exit. Its bound is 1.15 x (PAGES / connections x 100 ms):
with every connection busy all the time and nothing else in the way, the scan would take
PAGES / connections answers of 100 ms each. With fewer hosts than connections (--hosts 10),
HOSTS x per site takes the place of connections, and the sites' limits are what is tested.

nginx's access log gives each request's end ($msec) and length ($request_time) by the
address it was made to ($server_addr); from those, the most requests one host address (and
all of them together) had at once, counting two requests as at once only when they overlap
by more than the log's clock can tell apart (both figures read to the millisecond are printed
as well). It exits with 1 when a bound is missed, a limit is passed or a page went unanswered.

    site_limits_bench.py [--cli PAGEWARDEN-CLI] [--connections 16 64] [--per-site 2]
                         [--runs 1] [--pages 10000] [--hosts 100]
"""
import argparse
import collections
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ANSWER_SECONDS = 0.1
PAGE_BYTES = 20000
# nginx lets a second's worth of bytes out at once and then waits as long as the bytes sent
# would take at the rate; small chunks spread the page over the whole 100 ms.
RATE = int(PAGE_BYTES / ANSWER_SECONDS)
CHUNK = PAGE_BYTES // 10
SLACK = 1.15
# nginx's workers read the clock once per turn of their event loops and log it to the
# millisecond, so a request that starts as another ends can seem to overlap it by a
# millisecond or two; requests are counted as at once only when they overlap by more.
ALLOWANCE_MS = 2


def host(number):
    return '127.0.0.%d' % number


def free_port(hosts):
    """A port that is free on every host address (nginx binds each on its own)."""
    for _ in range(50):
        probe = socket.socket()
        probe.bind((host(1), 0))
        port = probe.getsockname()[1]
        probe.close()
        free = True
        for number in range(2, hosts + 1):
            other = socket.socket()
            try:
                other.bind((host(number), port))
            except OSError:
                free = False
            finally:
                other.close()
            if not free:
                break
        if free:
            return port
    sys.exit('site_limits_bench: no port is free on all %d host addresses' % hosts)


def write_site(root, hosts, port):
    for folder in ('site', 'tmp', 'logs'):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    line = '<p>A line of ordinary text on a page that answers slowly.</p>\n'
    text = '<html><body>\n' + line * ((PAGE_BYTES - 30) // len(line))
    text += ' ' * (PAGE_BYTES - len(text) - len('</body></html>\n')) + '</body></html>\n'
    with open(os.path.join(root, 'site', 'page.html'), 'w') as out:
        out.write(text)
    config = []
    # Run as the super-user, nginx would hand its workers to "nobody", who cannot read this
    # folder.
    if os.geteuid() == 0:
        config.append('user root root;')
    config += [
        'worker_processes 4;',
        'pid %s/nginx.pid;' % root,
        'events { worker_connections 4096; }',
        'http {',
        '  default_type text/html;',
        '  types { text/html html; }',
        '  log_format timing "$msec $request_time $server_addr $status $body_bytes_sent";',
        # Unbuffered, so that the log is whole as soon as the scan has exited.
        '  access_log %s/logs/access.log timing;' % root,
        '  sendfile off;',
        '  limit_rate %d;' % RATE,
        '  sendfile_max_chunk %d;' % CHUNK,
        '  output_buffers 1 %d;' % CHUNK,
        '  postpone_output 0;',
        '  keepalive_requests 100000;',
    ]
    for temp in ('client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'):
        config.append('  %s_temp_path %s/tmp/%s;' % (temp, root, temp))
    config.append('  server {')
    for number in range(1, hosts + 1):
        config.append('    listen %s:%d backlog=4096;' % (host(number), port))
    config += [
        '    root %s/site;' % root,
        '    location / { try_files /page.html =404; }',
        '  }',
        '}',
    ]
    with open(os.path.join(root, 'nginx.conf'), 'w') as out:
        out.write('\n'.join(config) + '\n')


def start_nginx(root, hosts, port):
    nginx = shutil.which('nginx') or '/usr/sbin/nginx'
    proc = subprocess.Popen([nginx, '-p', root + '/', '-c', root + '/nginx.conf', '-e',
                             root + '/logs/error.log', '-g', 'daemon off;'])
    end = time.monotonic() + 10
    while time.monotonic() < end:
        if proc.poll() is not None:
            sys.exit('site_limits_bench: nginx did not start; see %s/logs/error.log' % root)
        try:
            socket.create_connection((host(hosts), port), timeout=1).close()
            return proc
        except OSError:
            time.sleep(0.02)
    proc.terminate()
    sys.exit('site_limits_bench: nginx did not answer')


def answer_seconds(port):
    """One answer's length as a client sees it, so the report shows what the rate gives."""
    start = time.monotonic()
    with socket.create_connection((host(1), port)) as conn:
        conn.sendall(b'GET /p/0.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n')
        while conn.recv(65536):
            pass
    return time.monotonic() - start


def write_list(cli, root, pages, hosts, port, env):
    """The pages file, made with `import` while nothing listens yet, so its scans end at once."""
    bookmarks = os.path.join(root, 'bookmarks.html')
    with open(bookmarks, 'w') as out:
        out.write('<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n'
                  '<H1>Bookmarks</H1>\n<DL><p>\n')
        for i in range(pages):
            out.write('<DT><A HREF="http://%s:%d/p/%d.html">Page %d</A>\n' %
                      (host(i % hosts + 1), port, i, i))
        out.write('</DL><p>\n')
    listed = os.path.join(root, 'pages.vgl')
    subprocess.run([cli, 'import', '--connections', '64', listed, bookmarks], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    count = subprocess.run([cli, 'list', listed], env=env, stdout=subprocess.PIPE,
                           check=True).stdout.count(b'\n')
    if count != pages:
        sys.exit('site_limits_bench: the list holds %d pages, not %d' % (count, pages))
    return listed


def most_at_once(log_path, allowance_ms):
    """The most requests at once per host address and over all of them, each request taken as
    ALLOWANCE_MS shorter at both ends; and every request's length in milliseconds."""
    events = collections.defaultdict(list)
    lengths = []
    with open(log_path) as log:
        for line in log:
            fields = line.split()
            if len(fields) < 3:
                continue
            end = round(float(fields[0]) * 1000)
            length = round(float(fields[1]) * 1000)
            events[fields[2]] += [(end - length + allowance_ms, 1), (end - allowance_ms, -1)]
            lengths.append(length)

    def peak(points):
        level = top = 0
        # An end sorts before a start at the same millisecond: a connection's next request
        # is no overlap.
        for _, step in sorted(points):
            level += step
            top = max(top, level)
        return top

    per_host = {address: peak(points) for address, points in events.items()}
    every = [point for points in events.values() for point in points]
    return per_host, peak(every), lengths


def one_scan(cli, root, listed, connections, per_site, env, log_path):
    work = os.path.join(root, 'scan.vgl')
    shutil.copyfile(listed, work)
    open(log_path, 'w').close()  # nginx appends; the log starts empty for this scan
    load = os.getloadavg()[0]
    start = time.monotonic()
    done = subprocess.run([cli, 'scan', '--all', '--connections', str(connections),
                           '--per-site', str(per_site), work], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    unavailable = done.stderr.count(b'\n')
    return seconds, done.returncode, done.stdout.count(b'\n'), unavailable, load


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--cli', default='build/release/src/cli/pagewarden-cli')
    parser.add_argument('--connections', type=int, nargs='+', default=[16, 64])
    parser.add_argument('--per-site', type=int, default=2)
    parser.add_argument('--runs', type=int, default=1)
    parser.add_argument('--pages', type=int, default=10000)
    parser.add_argument('--hosts', type=int, default=100)
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    if not os.access(cli, os.X_OK):
        sys.exit('site_limits_bench: %s is not there; build it with `cmake --preset release && '
                 'cmake --build build/release --target pagewarden-cli`' % cli)

    root = tempfile.mkdtemp(prefix='site-limits-')
    home = os.path.join(root, 'home')
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
               XDG_DATA_HOME=os.path.join(home, '.local', 'share'))
    os.makedirs(env['XDG_DATA_HOME'])
    nginx = None
    failed = False
    try:
        port = free_port(args.hosts)
        write_site(root, args.hosts, port)
        listed = write_list(cli, root, args.pages, args.hosts, port, env)
        nginx = start_nginx(root, args.hosts, port)
        print('Site limits: %d pages over %d hosts (127.0.0.1-%s, port %d), %d bytes each, '
              'one answer %.0f ms; per site %d; %d cores' %
              (args.pages, args.hosts, host(args.hosts), port, PAGE_BYTES,
               answer_seconds(port) * 1000, args.per_site, os.cpu_count()))
        log_path = os.path.join(root, 'logs', 'access.log')
        for run in range(args.runs):
            for connections in args.connections:
                # With fewer hosts than connections, the sites' limits are what bounds it.
                at_once = min(connections, args.hosts * args.per_site)
                bound = SLACK * args.pages / at_once * ANSWER_SECONDS
                seconds, status, lines, unavailable, load = one_scan(
                    cli, root, listed, connections, args.per_site, env, log_path)
                per_host, overall, lengths = most_at_once(log_path, ALLOWANCE_MS)
                strict_host, strict_overall, _ = most_at_once(log_path, 0)
                worst = max(per_host.values()) if per_host else 0
                strict_worst = max(strict_host.values()) if strict_host else 0
                requests = len(lengths)
                lengths.sort()
                median = lengths[len(lengths) // 2] if lengths else 0
                met = seconds <= bound
                within = worst <= args.per_site and overall <= connections
                failed |= not met or not within or status != 0 or requests < args.pages
                print('  --connections %d: %.1f s (bound %.1f s: %s); %d requests, median '
                      'answer %d ms; most at once on one host %d (limit %d), over all %d '
                      '(limit %d); read to the millisecond %d and %d; exit %d, %d pages '
                      'listed, %d unavailable; load %.1f before, %.1f after' %
                      (connections, seconds, bound, 'met' if met else 'MISSED', requests,
                       median, worst, args.per_site, overall, connections, strict_worst,
                       strict_overall, status, lines, unavailable, load, os.getloadavg()[0]))
                sys.stdout.flush()
    finally:
        if nginx is not None:
            nginx.send_signal(signal.SIGTERM)
            nginx.wait()
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
