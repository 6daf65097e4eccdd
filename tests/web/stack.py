"""The system under a browser's test: the test reflector and the stand-in
PBX daemon with chan_zelk, its HTTP server and its manager over HTTP, all
on loopback with free ports, two links on one talk group. Standard library
only."""
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import wave

TG = 91
# A callsign a page must show as text: markup, quotes and an ampersand (no
# semicolon: the configuration file takes it for a comment), within the
# length a callsign keeps.
MARKUP_CALLSIGN = '<b id=injected>X&"Y"</b>'
# The page's own accounts, kept in zelk.conf: name -> (secret, role).
WEB_ACCOUNTS = {
    'op': ('op-secret-9', 'tune'),
    'watch': ('watch-secret-4', 'watch'),
}
# Manager accounts of the PBX, which the page never uses: one with every
# class, as an administrator's would be, logged in over HTTP beside the page.
MANAGER_ACCOUNTS = {
    'admin': ('admin-secret-2', 'all', 'all'),
}


def wait_for(what, check, timeout=60.0, step=0.1):
    """check() until it returns something true; the bound is generous, so
    that a loaded machine only makes the test slower."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(step)


def read_port(path, pattern, proc, what):
    def port():
        if proc.poll() is not None:
            raise AssertionError(what + ' exited; its output:\n' + open(path).read())
        m = re.search(pattern, open(path).read())
        return int(m.group(1)) if m else None
    return wait_for(what + "'s port", port, timeout=30)


class Stack:
    def __init__(self, build):
        self.build = build
        self.work = tempfile.mkdtemp(prefix='zelk-web-')
        self.procs = []
        self.etc = os.path.join(self.work, 'etc')
        for d in ('etc', 'log', 'run'):
            os.makedirs(os.path.join(self.work, d))

    def start(self, webenabled=True, prefix=''):
        users = os.path.join(self.work, 'users')
        with open(users, 'w') as f:
            f.write('NODEA alpha-pw\nNODEB bravo-pw\n')
        os.chmod(users, 0o600)
        refl_out = os.path.join(self.work, 'reflector.out')
        refl = subprocess.Popen([os.path.join(self.build, 'tools/reflector/zelk-reflector'), '-u', users, '-p', '0'],
                                stdout=open(refl_out, 'w'), stderr=subprocess.STDOUT)
        self.procs.append(refl)
        refl_port = read_port(refl_out, r'listening on \S+ port (\d+)', refl, 'the reflector')

        self.write('asterisk.conf', '[directories]\nastetcdir => {0}/etc\nastmoddir => {1}/modules\n'
                   'astlogdir => {0}/log\nastrundir => {0}/run\n'.format(self.work, self.build))
        self.write('modules.conf', '[modules]\nload => chan_zelk.so\n')
        self.write('http.conf', '[general]\nenabled = yes\nbindaddr = 127.0.0.1\nbindport = 0\n' +
                   ('prefix = {}\n'.format(prefix) if prefix else ''))
        manager = '[general]\nenabled = yes\nport = 0\nwebenabled = {}\n'.format('yes' if webenabled else 'no')
        for name, (secret, read, write) in MANAGER_ACCOUNTS.items():
            manager += '\n[{}]\nsecret = {}\nread = {}\nwrite = {}\n'.format(name, secret, read, write)
        self.write('manager.conf', manager)
        zelk = ''
        for section, login, pw, extra in (('alpha', 'nodea', 'alpha-pw', 'callsign=' + MARKUP_CALLSIGN + '\n'),
                                          ('bravo', 'nodeb', 'bravo-pw', '')):
            zelk += '[{}]\nhost=127.0.0.1\nport={}\nlogin={}\npassword={}\ntg={}\n{}\n'.format(
                section, refl_port, login, pw, TG, extra)
        for name, (secret, role) in WEB_ACCOUNTS.items():
            zelk += '[web:{}]\nsecret = {}\nrole = {}\n\n'.format(name, secret, role)
        self.write('zelk.conf', zelk)

        env = dict(os.environ, LADSPA_PATH='/usr/lib/ladspa')
        pbxd_out = os.path.join(self.work, 'pbxd.out')
        pbxd = subprocess.Popen([os.path.join(self.build, 'pbx/bin/pbxd'), '-C', self.conf(), '-vv'],
                                stdout=open(pbxd_out, 'w'), stderr=subprocess.STDOUT, env=env)
        self.procs.append(pbxd)
        self.http_port = read_port(pbxd_out, r'HTTP server listening on \S+ port (\d+)', pbxd, 'the PBX')
        wait_for('chan_zelk', lambda: 'chan_zelk' in self.rx('module show like chan_zelk'))
        self.rx('channel originate ZELK/alpha')
        self.rx('channel originate ZELK/bravo')
        wait_for('both links', lambda: self.rx('zelk show').count('\u2014 CONNECTED') == 2)
        channels = self.rx('core show channels')
        self.alpha = re.search(r'ZELK/alpha-[0-9a-f]{8}', channels).group(0)
        self.bravo = re.search(r'ZELK/bravo-[0-9a-f]{8}', channels).group(0)
        return self

    def conf(self):
        return os.path.join(self.etc, 'asterisk.conf')

    def read(self, name):
        with open(os.path.join(self.etc, name)) as f:
            return f.read()

    def write(self, name, text):
        with open(os.path.join(self.etc, name), 'w') as f:
            f.write(text)

    def rx(self, command):
        r = subprocess.run([os.path.join(self.build, 'pbx/bin/asterisk'), '-C', self.conf(), '-rx', command],
                           capture_output=True, text=True, timeout=30)
        return r.stdout

    def url(self, path):
        return 'http://127.0.0.1:{}{}'.format(self.http_port, path)

    def record_level(self, channel, seconds):
        """dBFS of what the driver delivers to the PBX on channel, over
        seconds of its audio."""
        path = os.path.join(self.work, 'sink-{}.wav'.format(time.monotonic_ns()))
        self.rx('host media sink {} {}'.format(channel, path))
        time.sleep(seconds)
        self.rx('host media sink {} off'.format(channel))
        with wave.open(path) as w:
            data = w.readframes(w.getnframes())
        samples = struct.unpack('<{}h'.format(len(data) // 2), data)
        # The first frames may still be the jitter buffer's fill.
        samples = samples[len(samples) // 4:]
        if not samples:
            raise AssertionError('nothing was delivered on ' + channel)
        rms = math.sqrt(sum(s * s for s in samples) / len(samples))
        return 20 * math.log10(max(rms, 1e-9) / 32768.0)

    def stop(self):
        if self.procs and self.procs[-1].poll() is None:
            try:
                self.rx('core stop now')
            except Exception:
                pass
        for p in reversed(self.procs):
            try:
                # The daemon stops by itself; the reflector waits for a signal.
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []

    def output(self):
        text = ''
        for name in ('pbxd.out', 'reflector.out'):
            path = os.path.join(self.work, name)
            if os.path.exists(path):
                text += '--- {} (last lines)\n'.format(name) + ''.join(open(path).readlines()[-30:])
        return text

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)
