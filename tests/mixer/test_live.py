"""zelkmixer against the real thing: the stand-in PBX daemon with chan_zelk
loaded, its `asterisk` client, and two channels linked through the test
reflector. The mixer's pushes must change the audio that crosses the
reflector, and leaving must give the configured audio back."""

import array
import math
import os
import re
import subprocess
import time
import unittest
import wave

from desk import Desk, Workspace, wait_until

PBXD = os.environ.get("PBXD")
PBX_CLIENT = os.environ.get("PBX_CLIENT")
MODULE_DIR = os.environ.get("ZELK_MODULE_DIR")
REFLECTOR = os.environ.get("ZELK_REFLECTOR")
TG = 91
LIVE = "(live — changes are heard on an active call)"
NOT_LIVE = "(NOT LIVE — the PBX did not take it; trying again)"

# The real client, told where the daemon is; every call and every reply is
# also kept for the test, and the client's exit status passed on.
CLIENT_WRAPPER = r"""#!/bin/sh
here=$(dirname "$0")
{ for a in "$@"; do printf '%s\000' "$a"; done; printf '\001\n'; } >> "$here/calls.log"
"$here/real-client" -C "$here/../etc/asterisk.conf" "$@" > "$here/reply.$$" 2>&1
status=$?
cat "$here/reply.$$" >> "$here/replies.log"
cat "$here/reply.$$"
rm -f "$here/reply.$$"
exit $status
"""


def read_text(path):
    with open(path) as f:
        return f.read()


def rms_dbfs(path, skip_seconds):
    with wave.open(path, "rb") as w:
        data = w.readframes(w.getnframes())
    samples = array.array("h", data)[int(8000 * skip_seconds):]
    if not samples:
        return -120.0
    power = sum(s * s for s in samples) / len(samples)
    return 10 * math.log10(power / 32767.0 ** 2) if power > 0 else -120.0


class LivePbx:
    """Reflector, daemon and the two linked channels, all started here."""

    def __init__(self, ws):
        self.ws = ws
        self.processes = []
        try:
            self.set_up()
        except BaseException:
            self.stop()
            raise

    def set_up(self):
        ws = self.ws
        root = ws.root
        os.makedirs(os.path.join(root, "etc"))
        os.symlink(PBX_CLIENT, os.path.join(ws.bin_dir, "real-client"))
        with open(os.path.join(ws.bin_dir, "asterisk"), "w") as f:
            f.write(CLIENT_WRAPPER)
        os.remove(os.path.join(ws.bin_dir, "settings.txt"))

        users = os.path.join(root, "users")
        with open(users, "w") as f:
            f.write("NODEA alpha-pw\nNODEB bravo-pw\n")
        reflector_out = os.path.join(root, "reflector.out")
        self.start([REFLECTOR, "-u", users, "-p", "0"], reflector_out)
        port = wait_until(lambda: re.search(r"listening on .* port (\d+) ",
                                            read_text(reflector_out)), 30, "reflector")
        port = int(port.group(1))

        etc = os.path.join(root, "etc")
        self.asterisk_conf = os.path.join(etc, "asterisk.conf")
        self.write(etc, "asterisk.conf",
                   "[directories]\nastetcdir => %s\nastmoddir => %s\nastlogdir => %s\n"
                   "astrundir => %s\n" % (etc, MODULE_DIR, os.path.join(root, "log"),
                                          os.path.join(root, "run")))
        self.write(etc, "modules.conf", "[modules]\nload => chan_zelk.so\n")
        section = "host=127.0.0.1\nport=%d\nlogin=%s\npassword=%s\ntg=%d\n"
        self.write(etc, "zelk.conf", "[general]\n[alpha]\n" +
                   section % (port, "nodea", "alpha-pw", TG) + "[bravo]\n" +
                   section % (port, "nodeb", "bravo-pw", TG))
        self.conf_path = os.path.join(etc, "zelk.conf")
        self.start([PBXD, "-C", os.path.join(etc, "asterisk.conf")],
                   os.path.join(root, "pbxd.out"))
        wait_until(lambda: "chan_zelk" in self.rx("module show like chan_zelk"), 60, "daemon")

        self.rx("channel originate ZELK/alpha")
        self.rx("channel originate ZELK/bravo")
        wait_until(lambda: self.rx("zelk show").count("— CONNECTED") == 2, 60, "both links")
        # Every call's channel has a name of its own: ZELK/<section>-<8 hex digits>.
        channels = self.rx("core show channels")
        self.alpha = re.search(r"ZELK/alpha-[0-9a-f]{8}", channels).group(0)
        self.bravo = re.search(r"ZELK/bravo-[0-9a-f]{8}", channels).group(0)
        self.rx("host indicate %s key" % self.alpha)
        self.rx("host media source %s tone 1000 -20" % self.alpha)

    @staticmethod
    def write(directory, name, text):
        with open(os.path.join(directory, name), "w") as f:
            f.write(text)

    def start(self, argv, out_path):
        out = open(out_path, "w")
        self.processes.append(subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT))
        out.close()

    def rx(self, command):
        return subprocess.run([PBX_CLIENT, "-C", self.asterisk_conf, "-rx", command],
                              capture_output=True, text=True, timeout=60).stdout

    def received_level(self, name, seconds=2.0):
        """Level of what the bravo channel received over the next few seconds."""
        path = os.path.join(self.ws.root, name)
        self.rx("host media sink %s %s" % (self.bravo, path))
        time.sleep(seconds)
        self.rx("host media sink %s off" % self.bravo)
        return rms_dbfs(path, skip_seconds=0.5)

    def stop(self):
        daemon = self.processes[1] if len(self.processes) > 1 else None
        if daemon and daemon.poll() is None:
            self.rx("channel request hangup all")
            self.rx("core stop now")
            try:
                daemon.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def replies(self):
        try:
            with open(os.path.join(self.ws.bin_dir, "replies.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""


@unittest.skipUnless(PBXD and PBX_CLIENT and MODULE_DIR and REFLECTOR,
                     "needs the PBX daemon, its client, the module and the reflector")
class LiveOverride(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)
        self.pbx = LivePbx(self.ws)
        self.addCleanup(self.pbx.stop)
        self.desk = None

    def tearDown(self):
        if self.desk:
            self.desk.close()

    def test_pushes_change_the_audio_and_leaving_restores_it(self):
        pbx = self.pbx
        before = pbx.received_level("before.wav")
        self.assertGreater(before, -30.0, "the tone crosses the reflector")

        # No words: the directory comes from the daemon's own settings, the
        # only file there is zelk.conf and its first section is alpha.
        self.desk = Desk(self.ws)
        self.desk.started()
        self.assertIn("zelk [alpha]", self.desk.screen()[0])
        screen = self.desk.wait_text(LIVE)
        self.assertEqual(screen[15], ("  file: %s; directory from the PBX" % pbx.conf_path)[:80])
        # Presses made while a push is on its way go out together after it.
        self.desk.keys(*["Down"] * 20)
        wait_until(lambda: " tx_gain=-20 " in self.ws.commands()[-1], 30, "the last press pushed")
        self.assertIn("zelk eq alpha set rx_gain=0 ", self.ws.commands()[-1])
        wait_until(lambda: pbx.replies().count("zelk eq: applied live override for [alpha]")
                   == len(self.ws.commands()), 30, "the driver's reply to every push")
        during = pbx.received_level("during.wav")
        self.assertLess(during, before - 12.0, "a -20 dB transmit gain is heard")
        self.assertIn(LIVE, self.desk.screen()[1], "every push taken: still live")

        self.desk.keys("q")
        status, output = self.desk.finish()
        self.assertEqual(status, 0, output)
        self.assertIn("tx_gain = -20", output)
        wait_until(lambda: "zelk eq: cleared live override for [alpha]" in pbx.replies(), 30,
                   "the driver's reply to the clear")
        after = pbx.received_level("after.wav")
        self.assertGreater(after, before - 3.0, "the configured audio is back")
        self.assertNotIn("Usage:", pbx.replies(), "the driver took every command as sent")
        self.assertIn("zelkmixer: reverted the live preview.", output)


    def test_the_meter_and_the_curve_come_from_the_driver(self):
        # 24 lines: bars of 15, the figures under them on line 18; the curve's
        # 0 dB on line 10, +5 dB one line up.
        self.desk = Desk(self.ws, lines=24, columns=140)
        self.desk.started()
        self.desk.wait_text(LIVE)
        # The host writes 1 kHz at -20 dBFS into alpha's transmit chain: a
        # sine's RMS 3 dB under its crest.
        screen = self.desk.wait_screen(lambda s: s[18][78:81] == "-23", "the transmit level", 30)
        self.assertEqual(screen[19][78:83], "pk-20")
        flat = self.desk.wait_screen(lambda s: s[10][86:134] == "•" * 48, "a flat transmit curve", 30)
        self.assertEqual(flat[2][86:97], "Response TX")
        self.desk.keys(*["Up"] * 5)
        self.desk.wait_screen(lambda s: s[9][86:134] == "•" * 48, "the curve 5 dB up", 30)
        self.desk.wait_screen(lambda s: s[18][78:81] == "-18", "the level 5 dB up", 30)
        self.desk.keys("q")
        status, output = self.desk.finish()
        self.assertEqual(status, 0, output)


def use_real_client(ws, run_dir, load_module):
    """The real client in the workspace, pointed at a daemon's directories;
    the daemon loads no module unless asked."""
    etc = os.path.join(ws.root, "etc")
    os.makedirs(etc)
    os.symlink(PBX_CLIENT, os.path.join(ws.bin_dir, "real-client"))
    with open(os.path.join(ws.bin_dir, "asterisk"), "w") as f:
        f.write(CLIENT_WRAPPER)
    os.remove(os.path.join(ws.bin_dir, "settings.txt"))
    LivePbx.write(etc, "asterisk.conf",
                  "[directories]\nastetcdir => %s\nastmoddir => %s\nastlogdir => %s\n"
                  "astrundir => %s\n" % (etc, MODULE_DIR, os.path.join(ws.root, "log"), run_dir))
    LivePbx.write(etc, "modules.conf",
                  "[modules]\n" + ("load => chan_zelk.so\n" if load_module else ""))
    LivePbx.write(etc, "zelk.conf", "[general]\n[hub]\nhost=127.0.0.1\nlogin=n\npassword=p\ntg=1\n")
    return etc


@unittest.skipUnless(PBXD and PBX_CLIENT and MODULE_DIR,
                     "needs the PBX daemon, its client and the module")
class LiveRefusals(unittest.TestCase):
    """The real client and daemon, when the pushes cannot be taken."""

    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.remove)

    def desk_until_leaving(self, *args):
        desk = Desk(self.ws, args, columns=200)
        self.addCleanup(desk.close)
        screen = desk.wait_text(NOT_LIVE, timeout=30)
        desk.keys("q")
        code, output = desk.finish()
        self.assertEqual(code, 1, output)
        return screen, output

    def test_daemon_without_the_module(self):
        etc = use_real_client(self.ws, os.path.join(self.ws.root, "run"), load_module=False)
        daemon = subprocess.Popen([PBXD, "-C", os.path.join(etc, "asterisk.conf")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

        def stop():
            subprocess.run([PBX_CLIENT, "-C", os.path.join(etc, "asterisk.conf"), "-rx",
                            "core stop now"], capture_output=True, timeout=60)
            try:
                daemon.wait(timeout=20)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        self.addCleanup(stop)
        wait_until(lambda: os.path.exists(os.path.join(self.ws.root, "run", "asterisk.ctl")), 60,
                   "daemon")
        screen, output = self.desk_until_leaving()
        self.assertRegex(screen[18], r"^  PBX: No such command 'zelk eq hub set rx_gain=0 ")
        self.assertIn("file: %s/zelk.conf; directory from the PBX" % etc, "\n".join(screen))
        self.assertIn("zelkmixer: the live preview was not reverted: No such command 'zelk eq hub "
                      "clear'", output)

    def test_no_daemon(self):
        run_dir = os.path.join(self.ws.root, "run")
        use_real_client(self.ws, run_dir, load_module=True)
        screen, output = self.desk_until_leaving("zelk", "hub")
        refused = ("asterisk -rx failed (status 1): Unable to connect to remote asterisk "
                   "(does %s/asterisk.ctl exist?)" % run_dir)
        self.assertEqual(screen[18], "  PBX: " + refused)
        self.assertRegex("\n".join(screen), r"file: /etc/asterisk/zelk\.conf( \(not found: defaults "
                                            r"shown\))?; directory assumed: the PBX did not answer\n")
        self.assertIn("zelkmixer: the live preview was not reverted: " + refused, output)
        self.assertIn("directory assumed: the PBX did not answer) and restart to keep it.",
                      output.replace("\n", ""))


if __name__ == "__main__":
    unittest.main()
