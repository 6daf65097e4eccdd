#!/usr/bin/env python3
"""The page at /zelk/ in headless Chromium against the stand-in PBX daemon
and the test reflector: logging in, the links and the talker light, live
changes heard in the delivered audio, a plug-in from the catalogue, clear
and the settings block, and what must be refused.

    browser_test.py <build dir> [screenshot.png]
"""
import json
import math
import os
import sys
import re
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stack import MARKUP_CALLSIGN, WEB_ACCOUNTS, Stack, wait_for  # noqa: E402
from png import pixels  # noqa: E402
from webdriver import KEY_RIGHT, Browser, WebDriverError  # noqa: E402

BUILD = None
SCREENSHOT = None
# The meter's RMS bar and the history's receive level, as meters.js draws them.
RMS_GREEN = (0x2e, 0x7d, 0x32)
RX_BLUE = (0x15, 0x65, 0xc0)


class PageTest(unittest.TestCase):
    shown = False

    @classmethod
    def setUpClass(cls):
        cls.stack = Stack(BUILD)
        try:
            cls.stack.start()
            cls.browser = Browser()
        except BaseException:
            print(cls.stack.output(), file=sys.stderr)
            cls.stack.stop()
            cls.stack.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.stack.stop()
        cls.stack.remove()

    def setUp(self):
        self.b = self.browser
        self.b.go(self.stack.url('/zelk/'))
        wait_for('the login form', lambda: self.b.find_all('#login:not([hidden])'))

    def tearDown(self):
        if not self.b.find_all('#logout[hidden]'):
            self.b.click('#logout')
            wait_for('the login form', lambda: self.b.find_all('#login:not([hidden])'))

    def run(self, result=None):
        result = super().run(result)
        # The daemon's and the reflector's output go with the first failure.
        if result and not result.wasSuccessful() and not PageTest.shown:
            PageTest.shown = True
            print(self.stack.output(), file=sys.stderr)
        return result

    def notice(self):
        return self.b.text('#notice')

    def wait_notice(self, text):
        return wait_for('the notice "{}"'.format(text), lambda: text in self.notice() and self.notice())

    def login(self, name, secret=None):
        self.b.type('#username', name)
        self.b.type('#secret', secret if secret is not None else WEB_ACCOUNTS[name][0])
        self.b.click('#login-button')

    def row(self, section):
        """The cells of the links table's row of section, as text."""
        return self.b.script(
            'for (const tr of document.querySelectorAll("#links tbody tr"))'
            '  if (tr.children[1].textContent === arguments[0])'
            '    return Array.from(tr.children).map((td) => td.textContent)'
            '      .concat([tr.children[0].firstChild.className]);'
            'return null;', section)

    def pick_section(self, section):
        wait_for('section ' + section, lambda: self.b.script(
            'const s = document.getElementById("section");'
            'if (!Array.from(s.options).some((o) => o.value === arguments[0])) return false;'
            's.value = arguments[0]; s.dispatchEvent(new Event("change")); return true;', section))

    def endpoint(self, path, body=None):
        """An endpoint called from the page's own script, with the page's
        session: the status and the answer's JSON."""
        return self.b.run_async(
            'const init = { credentials: "same-origin" };'
            'if (arguments[1] !== null) {'
            '  const s = await (await fetch("api/session")).json();'
            '  init.method = "POST";'
            '  init.headers = { "Content-Type": "application/json", "X-Zelk-Token": s.token || "" };'
            '  init.body = JSON.stringify(arguments[1]);'
            '}'
            'const r = await fetch("api/" + arguments[0], init);'
            'return [r.status, await r.json()];', path, body)

    def shot(self, css):
        """The screenshot of an element as rows of pixels; None while the
        page is replacing it."""
        try:
            # A screenshot takes only what lies in the window.
            self.b.script('const e = document.querySelector(arguments[0]);'
                          'if (e) e.scrollIntoView({block: "center"});', css)
            return pixels(self.b.element_png(css))[2]
        except WebDriverError:
            return None

    def meter_bar(self, channel):
        """The length in pixels of the receive RMS bar of channel's meter."""
        rows = self.shot('canvas.meter[data-channel="{}"]'.format(channel))
        # The canvas's border, then the receive half: its middle row.
        return None if rows is None else sum(1 for p in rows[1 + 6] if p == RMS_GREEN)

    def graph_seconds(self, channel):
        """The seconds of channel's history graph that show a receive level."""
        rows = self.shot('.graph[data-channel="{}"] canvas'.format(channel))
        if rows is None:
            return None
        return sum(1 for x in range(len(rows[0])) if any(r[x] == RX_BLUE for r in rows))

    def curve_top(self, dir, hz):
        """The highest row of the response curve at hz (100 Hz to 3.8 kHz
        across the 320 pixels of its canvas), smaller for more gain."""
        rows = self.shot('#{}-response'.format(dir))
        if rows is None:
            return None
        x = 1 + round(320 * math.log(hz / 100) / math.log(3800 / 100))
        for y, r in enumerate(rows):
            red, green, blue = r[x]
            if blue > 90 and green < 90 and red > 50:
                return y
        return None

    def test_meters_follow_the_audio_the_graph_fills_and_the_response_moves_with_a_band(self):
        self.login('op')
        bravo = self.stack.bravo
        wait_for('the meter of bravo', lambda: self.meter_bar(bravo) == 0)
        self.stack.rx('host media source {} tone 440 -20'.format(self.stack.alpha))
        self.stack.rx('host indicate {} key'.format(self.stack.alpha))
        try:
            wait_for('audio on bravo', lambda: self.stack.record_level(bravo, 0.5) > -40)
            delivered = self.stack.record_level(bravo, 1.0)
            # The bar spans -60..0 dBFS over the 138 pixels beside its label.
            want = 138 * (delivered + 60) / 60
            bar = wait_for('the meter at the delivered {:.1f} dBFS'.format(delivered), lambda: (
                lambda n: n if n is not None and abs(n - want) <= 5 else None)(self.meter_bar(bravo)))
            self.assertGreater(bar, 60)
            seconds = wait_for('the graph', lambda: self.graph_seconds(bravo))
            wait_for('the graph filling', lambda: (self.graph_seconds(bravo) or 0) >= seconds + 3, timeout=20)
        finally:
            self.stack.rx('host indicate {} unkey'.format(self.stack.alpha))
        wait_for('the meter falling to nothing', lambda: self.meter_bar(bravo) == 0, timeout=20)
        heard = wait_for('the talk in the last heard', lambda: self.b.script(
            'for (const tr of document.querySelectorAll("#links tbody tr"))'
            '  if (tr.children[1].textContent === "bravo") return tr.querySelector("td.heard").textContent;'
            'return "";'))
        self.assertRegex(heard, r'^' + re.escape(MARKUP_CALLSIGN) + r' on 91, \d+ s ago for \d+ s',
                         'alpha\'s talk, its callsign as text')

        self.pick_section('bravo')
        wait_for('the band labelled by its frequency', lambda: self.b.script(
            'return document.getElementById("rx-eq-2").parentElement.querySelector("span.name").textContent;')
            == 'EQ 900 Hz dB')
        flat = wait_for('the receive response', lambda: self.curve_top('rx', 900))
        self.b.click('#rx-eq_on')
        self.b.keys('#rx-eq-2', KEY_RIGHT * 12)
        self.wait_notice('applied live override for [bravo]')
        # 12 dB is a quarter of the plot's 48 dB over its 96 inner rows.
        wait_for('the curve raised at 900 Hz', lambda: (
            lambda y: y is not None and flat - y >= 18)(self.curve_top('rx', 900)))
        self.assertLessEqual(abs(self.curve_top('rx', 150) - flat), 3, 'far from the band the curve stays flat')
        if SCREENSHOT:
            self.b.screenshot(SCREENSHOT.replace('.png', '-meters.png'))
        self.b.click('#clear')
        self.wait_notice('cleared live override for [bravo]')
        wait_for('the curve flat again', lambda: self.curve_top('rx', 900) == flat)

    def test_wrong_secret_is_refused_and_the_next_try_waits(self):
        # Held, the clocks let the wait after a failure pass only when the
        # test moves them, however slowly a loaded machine serves the page.
        self.stack.rx('host clock hold')
        try:
            self.login('op', 'not-the-secret')
            self.assertEqual(self.wait_notice('Login refused'), 'Login refused: unknown account or wrong secret')
            self.assertTrue(self.b.find_all('#main[hidden]'), 'the links stay hidden after a refused login')
            self.assertEqual(self.endpoint('status')[0], 401, 'no session, no status')
            # The source address now waits before its next try, even with
            # the right secret; the stand-in's clock passes the wait.
            self.login('op')
            self.assertIn('try again shortly', self.wait_notice('Too many failed logins'))
            self.stack.rx('host clock advance monotonic 2s')
            self.login('op')
            wait_for('the links', lambda: self.b.find_all('#main:not([hidden])'))
        finally:
            self.stack.rx('host clock release')

    def test_watching_account_watches_but_cannot_change(self):
        self.login('watch')
        wait_for('both links', lambda: self.row('alpha') and self.row('bravo'))
        self.assertIn('(watch)', self.b.text('#who'))
        self.pick_section('bravo')
        self.assertTrue(self.b.script('return document.getElementById("rx-gain").disabled;'),
                        'the tuning controls are disabled')
        self.assertTrue(self.b.script('return document.getElementById("clear").disabled;'))
        for body in ({'section': 'bravo', 'set': 'rx_gain=6'}, {'section': 'bravo', 'clear': True}):
            status, answer = self.endpoint('eq', body)
            self.assertEqual(status, 403, answer)
            self.assertIn('may watch but not tune', answer['error'])
        self.assertNotIn('override:', self.stack.rx('zelk show'))
        # What the page draws is the watching role's to read.
        status, answer = self.endpoint('history?since=0')
        self.assertEqual(status, 200, answer)
        self.assertEqual(sorted(l['section'] for l in answer['links']), ['alpha', 'bravo'])
        self.assertEqual(answer['fields'][0], 'second')
        newest = max(s[0] for l in answer['links'] for s in l['samples'])
        status, later = self.endpoint('history?since={}'.format(newest))
        self.assertTrue(all(s[0] > newest for l in later['links'] for s in l['samples']),
                        'since= gives only the newer samples')
        status, answer = self.endpoint('response?section=bravo')
        self.assertEqual(status, 200, answer)
        self.assertEqual(len(answer['hz']), len(answer['rx']['db']))
        self.assertEqual(answer['bands_hz'][2], 900)
        for path in ('response', 'response?section=nosuch'):
            self.assertEqual(self.endpoint(path)[0], 404, path)

    def test_links_talker_light_and_markup_as_text(self):
        self.login('op')
        wait_for('both links connected',
                 lambda: (self.row('alpha') or [''] * 4)[3] == 'Connected' and
                 (self.row('bravo') or [''] * 4)[3] == 'Connected')
        self.assertEqual(self.row('bravo')[-1], 'light', 'nobody talks yet')
        self.stack.rx('host media source {} tone 440 -20'.format(self.stack.alpha))
        self.stack.rx('host indicate {} key'.format(self.stack.alpha))
        try:
            row = wait_for('the talker on bravo', lambda: (lambda r: r if r and r[-1] == 'light on' else None)(
                self.row('bravo')))
            self.assertEqual(row[5], MARKUP_CALLSIGN, 'the callsign is shown as the text it is')
            self.assertEqual(self.b.find_all('#injected'), [], 'no element made from the callsign')
            self.assertEqual(self.b.find_all('#links b'), [], 'no markup from the callsign')
        finally:
            self.stack.rx('host indicate {} unkey'.format(self.stack.alpha))
        wait_for('the light off', lambda: (self.row('bravo') or ['x'])[-1] == 'light')

    def test_session_survives_a_reload_and_its_cookie_stays_from_scripts(self):
        self.login('op')
        wait_for('both links', lambda: self.row('alpha') and self.row('bravo'))
        self.assertEqual(self.b.script('return document.cookie;'), '', 'the session cookie is HttpOnly')
        self.b.go(self.stack.url('/zelk/'))
        wait_for('the links again', lambda: self.b.find_all('#main:not([hidden])') and self.row('alpha'))
        self.assertIn('logged in as op (tune)', self.b.text('#who'))

    def test_receive_gain_plugin_copy_and_clear(self):
        self.login('op')
        self.stack.rx('host media source {} tone 440 -20'.format(self.stack.alpha))
        self.stack.rx('host indicate {} key'.format(self.stack.alpha))
        try:
            wait_for('audio on bravo', lambda: self.stack.record_level(self.stack.bravo, 0.5) > -40)
            before = self.stack.record_level(self.stack.bravo, 1.5)
            self.pick_section('bravo')
            self.b.keys('#rx-gain', KEY_RIGHT * 12)
            self.wait_notice('applied live override for [bravo]')
            wait_for('zelk show with the gain', lambda: 'rx_gain=12' in self.stack.rx('zelk show'))
            wait_for('the slider settled', lambda: self.b.script(
                'return document.getElementById("rx-gain").value') == '12')
            after = self.stack.record_level(self.stack.bravo, 1.5)
            self.assertGreater(after - before, 9.0, 'the delivered level rose by about 12 dB '
                               '({:.1f} -> {:.1f} dBFS)'.format(before, after))
        finally:
            self.stack.rx('host indicate {} unkey'.format(self.stack.alpha))

        self.b.script('const s = document.getElementById("rx-plugin");'
                      's.value = "amp_mono"; return s.value;')
        self.b.click('#rx-add')
        wait_for('the plug-in in force', lambda: 'rx_ladspa=amp_mono' in self.stack.rx('zelk show'))
        self.assertTrue(self.b.find_all('#rx-ladspa-0-0'), 'the plug-in\'s control has a slider')
        amp = next(p for p in json.loads(self.stack.rx('zelk ladspa list')) if p['label'] == 'amp_mono')
        self.assertEqual(self.b.script('const e = document.getElementById("rx-ladspa-0-0");'
                                       'return [Number(e.min), Number(e.max)];'),
                         [amp['controls'][0]['min'], amp['controls'][0]['max']], 'the slider spans the hinted range')

        self.b.click('#copy')
        block = self.b.text('#block')
        self.assertIn('[bravo]', block)
        self.assertIn('rx_gain = 12', block)
        self.assertIn('rx_ladspa = amp_mono:', block)
        self.assertTrue(block.startswith('; --- paste into [bravo]'), block)

        if SCREENSHOT:
            self.b.screenshot(SCREENSHOT)

        self.b.click('#clear')
        self.wait_notice('cleared live override for [bravo]')
        self.assertNotIn('override:', self.stack.rx('zelk show'))


class PrefixTest(unittest.TestCase):
    """The page under the prefix of http.conf: its endpoints and its
    cookie's path follow it."""

    def test_page_and_cookie_under_the_prefix(self):
        stack = Stack(BUILD)
        browser = None
        try:
            stack.start(prefix='asterisk')
            request = urllib.request.Request(
                stack.url('/asterisk/zelk/api/login'), method='POST', headers={'Content-Type': 'application/json'},
                data=json.dumps({'user': 'watch', 'secret': WEB_ACCOUNTS['watch'][0]}).encode())
            with urllib.request.urlopen(request, timeout=30) as r:
                self.assertRegex(r.headers['Set-Cookie'], r'; Path=/asterisk/zelk/; HttpOnly; SameSite=Strict$')
            browser = Browser()
            browser.go(stack.url('/asterisk/zelk/'))
            wait_for('the login form', lambda: browser.find_all('#login:not([hidden])'))
            browser.type('#username', 'op')
            browser.type('#secret', WEB_ACCOUNTS['op'][0])
            browser.click('#login-button')
            wait_for('the links', lambda: browser.script(
                'return document.querySelectorAll("#links tbody tr").length') == 2)
        except BaseException:
            print(stack.output(), file=sys.stderr)
            raise
        finally:
            if browser:
                browser.quit()
            stack.stop()
            stack.remove()


def main():
    global BUILD, SCREENSHOT
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    BUILD = os.path.abspath(sys.argv[1])
    SCREENSHOT = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    result = unittest.main(argv=[sys.argv[0], '-v'], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
