#!/usr/bin/env python3
"""Logs in to the driver's web page in headless Chromium, tunes one
section's receive gain and adds a plug-in, keeps a screenshot of the page,
then clears the override again.

    page_shot.py <page address> <account> <secret> <section> <out.png>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'web'))
from stack import wait_for  # noqa: E402
from webdriver import KEY_RIGHT, Browser  # noqa: E402


def main():
    url, user, secret, section, out = sys.argv[1:6]
    b = Browser()
    try:
        b.go(url)
        wait_for('the login form', lambda: b.find_all('#login:not([hidden])'), timeout=30)
        b.type('#username', user)
        b.type('#secret', secret)
        b.click('#login-button')
        wait_for('the links', lambda: len(b.find_all('#links tbody tr')) >= 2, timeout=30)
        wait_for('section ' + section, lambda: b.script(
            'const s = document.getElementById("section");'
            'if (!Array.from(s.options).some((o) => o.value === arguments[0])) return false;'
            's.value = arguments[0]; s.dispatchEvent(new Event("change")); return true;', section), timeout=30)
        b.keys('#rx-gain', KEY_RIGHT * 6)
        b.script('document.getElementById("rx-plugin").value = "hpf";')
        b.click('#rx-add')
        wait_for('the override', lambda: 'applied live override' in b.text('#notice'), timeout=30)
        time.sleep(1.5)  # a refresh of the table shows the override
        b.click('#copy')
        # The links with their meters and graphs head the picture.
        b.script('window.scrollTo(0, 0);')
        time.sleep(0.5)
        b.screenshot(out)
        b.click('#clear')
        wait_for('the clear', lambda: 'cleared' in b.text('#notice'), timeout=30)
    finally:
        b.quit()


if __name__ == '__main__':
    main()
