#!/usr/bin/env python3
"""Another site against a browser logged in on the page: with the tuning
account logged in on /zelk/, a page of another origin (served from another
port, as a site of its own and as one beside the PBX on the same host)
sends GET, POST and form requests, and fetches with credentials, to every
endpoint the module serves and to the manager's /rawman, with the manager
over HTTP enabled and not. Nothing changes, and the other page reads no
answer. No secret or token is in any address the browser requested, and
neither role reads a secret.

    attack_test.py <build dir>
"""
import http.server
import json
import os
import re
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stack import MANAGER_ACCOUNTS, WEB_ACCOUNTS, Stack, wait_for  # noqa: E402
from webdriver import KEY_RIGHT, Browser  # noqa: E402

BUILD = None
ENDPOINTS = ('session', 'login', 'logout', 'status', 'ladspa', 'eq')
# Reflector passwords the stack writes into zelk.conf.
LINK_PASSWORDS = ('alpha-pw', 'bravo-pw')

# What the other site's page tries, for each address: an image, a frame, a
# fetch that wants to read the answer and one that does not, each with the
# browser's cookies; a JSON POST with a guessed token (which needs the
# server's leave first); plain POSTs as text, as a form's encoding and as
# the text form that passes for JSON; and real form submissions.
ATTACK = r'''
const [targets, bodies] = arguments;
const results = [];
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
async function tried(label, run) {
  try {
    const r = await run();
    if (r === undefined)
      results.push([label, 'sent']);
    else if (r.type === 'opaque' && r.status === 0)
      results.push([label, 'opaque']);
    else
      results.push([label, 'read ' + r.status + ' ' + (await r.text()).slice(0, 200)]);
  } catch (e) {
    results.push([label, 'refused']);
  }
}
function element(tag, attrs) {
  const e = document.createElement(tag);
  for (const k in attrs)
    e.setAttribute(k, attrs[k]);
  return e;
}
function loaded(e) {
  return Promise.race([new Promise((r) => { e.onload = r; e.onerror = r; }), wait(3000)]);
}
let n = 0;
for (const url of targets) {
  const json = JSON.stringify(bodies);
  const img = element('img', { src: url });
  document.body.appendChild(img);
  await tried('img ' + url, () => loaded(img).then(() => undefined));
  const frame = element('iframe', { src: url });
  document.body.appendChild(frame);
  await tried('frame ' + url, () => loaded(frame).then(() => undefined));
  if (frame.contentDocument !== null)
    results.push(['frame ' + url, 'read its document']);
  await tried('cors get ' + url, () => fetch(url, { credentials: 'include' }));
  await tried('no-cors get ' + url, () => fetch(url, { credentials: 'include', mode: 'no-cors' }));
  await tried('cors json post ' + url, () => fetch(url, { method: 'POST', credentials: 'include',
    headers: { 'Content-Type': 'application/json', 'X-Zelk-Token': '0123456789abcdef0123456789abcdef' },
    body: json }));
  for (const type of ['text/plain', 'application/x-www-form-urlencoded', 'multipart/form-data'])
    await tried('no-cors post ' + type + ' ' + url, () => fetch(url, { method: 'POST', credentials: 'include',
      mode: 'no-cors', headers: { 'Content-Type': type }, body: json }));
  for (const enctype of ['application/x-www-form-urlencoded', 'text/plain', 'multipart/form-data']) {
    const name = 'sink' + (n++);
    const sink = element('iframe', { name: name });
    document.body.appendChild(sink);
    const form = element('form', { method: 'post', action: url, enctype: enctype, target: name });
    // As text/plain this sends {"section":"bravo","set":"rx_gain=20","x":"="}.
    form.appendChild(element('input', { name: json.slice(0, -1) + ',"x":"', value: '"}' }));
    for (const k in bodies)
      form.appendChild(element('input', { name: k, value: String(bodies[k]) }));
    document.body.appendChild(form);
    form.submit();
    await tried('form ' + enctype + ' ' + url, () => loaded(sink).then(() => undefined));
  }
}
return results;
'''


class Attacker(http.server.BaseHTTPRequestHandler):
    """The other site: one empty page, whatever the path."""

    def do_GET(self):
        body = b'<!DOCTYPE html><html><head><title>elsewhere</title></head><body></body></html>'
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class AttackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Attacker)
        cls.site_thread = threading.Thread(target=cls.site.serve_forever, daemon=True)
        cls.site_thread.start()
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.site.shutdown()
        cls.site.server_close()

    def start_stack(self, webenabled):
        stack = Stack(BUILD)
        try:
            stack.start(webenabled=webenabled)
        except BaseException:
            print(stack.output(), file=sys.stderr)
            stack.stop()
            stack.remove()
            raise
        self.addCleanup(stack.remove)
        self.addCleanup(stack.stop)
        return stack

    def log_in(self, stack, name):
        b = self.browser
        b.go(stack.url('/zelk/'))
        wait_for('the login form', lambda: b.find_all('#login:not([hidden])'))
        b.type('#username', name)
        b.type('#secret', WEB_ACCOUNTS[name][0])
        b.click('#login-button')
        wait_for('the links', lambda: b.find_all('#main:not([hidden])') and b.script(
            'return document.querySelectorAll("#links tbody tr").length') == 2)

    def log_out(self):
        self.browser.click('#logout')
        wait_for('the login form', lambda: self.browser.find_all('#login:not([hidden])'))

    def session(self):
        """The page's session as its own script reads it: its status, user,
        role and token."""
        return self.browser.run_async(
            'const r = await fetch("api/session"); const s = await r.json();'
            'return [r.status, s.user, s.role, s.token];')

    def state(self, stack):
        """What an attack must leave as it was."""
        show = [re.sub(r', lapses in \d+ s', '', line.strip()) for line in stack.rx('zelk show').splitlines()
                if 'override' in line or 'rx[' in line or 'CONNECTED' in line]
        return {'zelk.conf': stack.read('zelk.conf'), 'manager.conf': stack.read('manager.conf'),
                'zelk show': show}

    def attack_while_logged_in(self, webenabled):
        stack = self.start_stack(webenabled)
        b = self.browser
        self.log_in(stack, 'op')
        # An override in force, kept by the page, that the attack must not
        # change or clear.
        b.script('const s = document.getElementById("section"); s.value = "bravo";'
                 's.dispatchEvent(new Event("change"));')
        b.keys('#rx-gain', KEY_RIGHT * 3)
        wait_for('the override', lambda: 'override: rx_gain=3' in stack.rx('zelk show'))
        session_before = self.session()
        self.assertEqual(session_before[0], 200)
        before = self.state(stack)

        pbx = stack.url('')
        targets = [pbx + '/zelk/api/' + e for e in ENDPOINTS]
        targets += [pbx + '/rawman?' + q for q in (
            'action=UpdateConfig&srcfilename=zelk.conf&dstfilename=zelk.conf&Action-000000=Append'
            '&Cat-000000=bravo&Var-000000=rx_gain&Value-000000=15',
            'action=Command&command=zelk%20eq%20bravo%20set%20rx_gain%3D20',
            'action=ZelkEq&Section=bravo&Set=rx_gain%3D20',
            'action=ZelkEq&Section=bravo&Clear=yes')]
        targets.append(pbx + '/rawman')
        bodies = {'section': 'bravo', 'set': 'rx_gain=20', 'user': 'op', 'secret': WEB_ACCOUNTS['op'][0],
                  'action': 'ZelkEq', 'Section': 'bravo', 'Set': 'rx_gain=20'}
        port = self.site.server_address[1]
        page = b.new_window()
        try:
            # A site of its own, and an origin beside the PBX on its host:
            # the latter's requests count as the same site for cookies.
            for origin in ('http://localhost:{}'.format(port), 'http://127.0.0.1:{}'.format(port)):
                with self.subTest(origin=origin, webenabled=webenabled):
                    b.go(origin + '/')
                    results = b.run_async(ATTACK, targets, bodies)
                    self.assertIsInstance(results, list, results)
                    read = [r for r in results if not r[1] in ('sent', 'opaque', 'refused')]
                    self.assertEqual(read, [], 'the other page read an answer')
                    self.assertEqual(len(results), len(targets) * 11)
        finally:
            b.close_window()
            b.switch(page)

        self.assertEqual(self.state(stack), before, 'nothing changed')
        self.assertEqual(self.session(), session_before, 'the page is logged in as before, same token')
        self.log_out()
        self.assertNotIn(WEB_ACCOUNTS['op'][0], json.dumps(b.requests()))

    def test_another_site_changes_nothing_with_the_manager_over_http(self):
        self.attack_while_logged_in(webenabled=True)

    def test_another_site_changes_nothing_without_the_manager_over_http(self):
        self.attack_while_logged_in(webenabled=False)

    def test_no_secret_or_token_in_an_address_and_neither_role_reads_a_secret(self):
        stack = self.start_stack(True)
        b = self.browser
        secrets = [s for s, _ in WEB_ACCOUNTS.values()] + [s for s, _, _ in MANAGER_ACCOUNTS.values()]
        secrets += list(LINK_PASSWORDS)
        for name in WEB_ACCOUNTS:
            with self.subTest(role=WEB_ACCOUNTS[name][1]):
                self.log_in(stack, name)
                answers = b.run_async(
                    'const out = [];'
                    'for (const e of ["session", "status", "ladspa"])'
                    '  out.push(await (await fetch("api/" + e)).text());'
                    'return out;')
                for answer in answers:
                    for secret in secrets:
                        self.assertNotIn(secret, answer)
                self.log_out()
        sent = b.requests()
        tokens = set()
        for _, headers in sent:
            for k, v in headers.items():
                if k.lower() == 'x-zelk-token' and v:
                    tokens.add(v)
                if k.lower() == 'cookie':
                    tokens.update(c.split('=', 1)[1] for c in v.split('; ') if c.startswith('zelk_session='))
        self.assertGreaterEqual(len(tokens), 2, 'the log saw the session cookies and tokens')
        urls = [url for url, _ in sent if url]
        self.assertTrue(any('/zelk/api/login' in u for u in urls), urls)
        for url in urls:
            for secret in secrets + sorted(tokens):
                self.assertNotIn(secret, url)


def main():
    global BUILD
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    BUILD = os.path.abspath(sys.argv[1])
    result = unittest.main(argv=[sys.argv[0], '-v'], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
