"""A WebDriver client for chromedriver and headless Chromium, with the
standard library only: the few commands a page test needs."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

CHROMIUM = os.environ.get('ZELK_CHROMIUM', '/usr/bin/chromium')
CHROMEDRIVER = os.environ.get('ZELK_CHROMEDRIVER', '/usr/bin/chromedriver')
# A browser that fetches, updates or reports nothing by itself.
CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--disable-dev-shm-usage', '--window-size=1400,1000']
KEY_RIGHT = '\ue014'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix='zelk-chromium-')
        self.port = free_port()
        self.driver = subprocess.Popen([CHROMEDRIVER, '--port={}'.format(self.port)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        deadline = time.monotonic() + 30
        while True:
            try:
                if self.call('GET', '/status').get('ready'):
                    break
            except (OSError, WebDriverError):
                pass
            if time.monotonic() > deadline or self.driver.poll() is not None:
                self.quit()
                raise WebDriverError('chromedriver did not start')
            time.sleep(0.1)
        caps = {'capabilities': {'alwaysMatch': {
            'browserName': 'chrome',
            'goog:chromeOptions': {'binary': CHROMIUM,
                                   'args': CHROMIUM_ARGS + ['--user-data-dir=' + self.profile]},
            # What the browser sent, for the requests' addresses and headers.
            'goog:loggingPrefs': {'performance': 'ALL'}}}}
        self.session = self.call('POST', '/session', caps)['sessionId']
        # A script of many requests may take long on a loaded machine.
        self.call('POST', self.s('/timeouts'), {'script': 300000})
        self.network = []

    def call(self, method, path, body=None):
        data = json.dumps(body if body is not None else {}).encode() if method == 'POST' else None
        req = urllib.request.Request('http://127.0.0.1:{}{}'.format(self.port, path), data=data, method=method,
                                     headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                answer = json.loads(r.read().decode() or '{}')
        except urllib.error.HTTPError as e:
            raise WebDriverError('{} {}: {}'.format(method, path, e.read().decode(errors='replace')[:500]))
        return answer.get('value', answer) if isinstance(answer, dict) else answer

    def s(self, path):
        return '/session/{}{}'.format(self.session, path)

    def go(self, url):
        self.call('POST', self.s('/url'), {'url': url})

    def find_all(self, css):
        found = self.call('POST', self.s('/elements'), {'using': 'css selector', 'value': css})
        return [list(e.values())[0] for e in found]

    def find(self, css):
        found = self.find_all(css)
        if not found:
            raise WebDriverError('no element matches ' + css)
        return found[0]

    def click(self, css):
        self.call('POST', self.s('/element/{}/click'.format(self.find(css))), {})

    def type(self, css, text):
        element = self.find(css)
        self.call('POST', self.s('/element/{}/clear'.format(element)), {})
        self.call('POST', self.s('/element/{}/value'.format(element)), {'text': text})

    def keys(self, css, text):
        self.call('POST', self.s('/element/{}/value'.format(self.find(css))), {'text': text})

    def text(self, css):
        return self.call('GET', self.s('/element/{}/text'.format(self.find(css))))

    def script(self, source, *args):
        return self.call('POST', self.s('/execute/sync'), {'script': source, 'args': list(args)})

    def run_async(self, body, *args):
        """body as an async function of args, in the page; what it returns.
        A failure inside comes back as {'thrown': its text}."""
        return self.call('POST', self.s('/execute/async'), {
            'script': 'const done = arguments[arguments.length - 1];'
                      '(async function () {' + body + '}).apply(null, Array.from(arguments).slice(0, -1))'
                      '.then(done, (e) => done({thrown: String(e)}));',
            'args': list(args)})

    def new_window(self):
        """Opens a tab and switches to it; the handle of the one before."""
        before = self.call('GET', self.s('/window'))
        handle = self.call('POST', self.s('/window/new'), {'type': 'tab'})['handle']
        self.switch(handle)
        return before

    def switch(self, handle):
        self.call('POST', self.s('/window'), {'handle': handle})

    def close_window(self):
        self.call('DELETE', self.s('/window'))

    def requests(self):
        """Every request the browser sent since it started, as the network
        log saw it: (address, request headers) in order."""
        for entry in self.call('POST', self.s('/se/log'), {'type': 'performance'}):
            message = json.loads(entry['message'])['message']
            params = message.get('params', {})
            if message.get('method') == 'Network.requestWillBeSent':
                self.network.append((params['request']['url'], params['request'].get('headers', {})))
            elif message.get('method') == 'Network.requestWillBeSentExtraInfo':
                # The headers as they went out, cookies included.
                self.network.append(('', params.get('headers', {})))
        return list(self.network)

    def screenshot(self, path):
        import base64
        with open(path, 'wb') as f:
            f.write(base64.b64decode(self.call('GET', self.s('/screenshot'))))

    def element_png(self, css):
        """The PNG bytes of a screenshot of the first element css matches,
        as the browser rendered it."""
        import base64
        return base64.b64decode(self.call('GET', self.s('/element/{}/screenshot'.format(self.find(css)))))

    def quit(self):
        if self.session:
            try:
                self.call('DELETE', self.s(''))
            except (OSError, WebDriverError):
                pass
            self.session = None
        if self.driver.poll() is None:
            self.driver.terminate()
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
