"""zelkmixer in a real terminal: discovery, the desk, its keys, the pushes it
sends through `asterisk -rx`, and the settings block it leaves behind."""

import os
import re
import time
import unittest

from desk import CYAN, GREEN, RED, YELLOW, Desk, Workspace, wait_until

DEFAULT_RX = ("rx_gain=0 rx_agc=0 rx_agc_target=8000 rx_lim=-1 rx_eq_on=0 "
              "rx_eq=0,0,0,0,0,0,0")
DEFAULT_TX = DEFAULT_RX.replace("rx_", "tx_")
CLOSING = ("zelkmixer: reverted the live preview. Paste the block above into %s "
           "and restart to keep it.")
LIVE = "(live — changes are heard on an active call)"
NOT_LIVE = "(NOT LIVE — the PBX did not take it; trying again)"
NOT_REVERTED = ("zelkmixer: the live preview was not reverted: %s. The driver drops it by "
                "itself 30 s after the last push. Paste the block above into %s and restart "
                "to keep it.")
KEY_LINE = ("←/→ select   ↑/↓ adjust   Tab RX/TX   a AGC   e EQ   r reset   "
            "w conf+quit   h help   q quit")
NOTE_LINE = "EQ bands are dB (Bass=250Hz … Treb=3.3kHz).  Every change is pushed live."


def block_of(output):
    """The printed settings block, from its header line to its closing rule."""
    lines = output.split("\n")
    start = next((i for i, l in enumerate(lines) if l.startswith("; --- paste into")), None)
    if start is None:
        return None
    end = next(i for i in range(start, len(lines)) if is_rule(lines[i]))
    return lines[start:end + 1]


def is_rule(line):
    return line == "; " + "-" * 63


def settings_lines(prefix, gain=0, agc="no", target=8000, lim="-1.0", eq_on="no",
                   eq="0,0,0,0,0,0,0"):
    return ["%s_gain = %s" % (prefix, gain), "%s_agc = %s" % (prefix, agc),
            "%s_agc_target = %s" % (prefix, target), "%s_lim_ceil_db = %s" % (prefix, lim),
            "%s_eq_on = %s" % (prefix, eq_on), "%s_eq = %s" % (prefix, eq)]


class DeskTest(unittest.TestCase):
    def setUp(self):
        self.workspaces = []
        self.desks = []

    def tearDown(self):
        for desk in self.desks:
            desk.close()
        for ws in self.workspaces:
            ws.remove()

    def workspace(self, files=None, settings_text=None):
        ws = Workspace(files, settings_text)
        self.workspaces.append(ws)
        return ws

    def desk(self, ws, *args, **kw):
        desk = Desk(ws, args, **kw)
        self.desks.append(desk)
        return desk

    def leave(self, desk, key):
        """Leaves with q or w and checks the ending every exit shares."""
        desk.keys(key)
        status, output = desk.finish()
        self.assertEqual(status, 0, output)
        self.assertEqual(desk.stderr(), "", "nothing expected on standard error")
        path = desk.ws.path("zelk.conf")
        self.assertIn(CLOSING % (path if os.path.exists(path) else path + " (not found: create it)"),
                      output)
        return output

    def block_after_w(self, desk):
        output = self.leave(desk, "w")
        block = block_of(output)
        self.assertIsNotNone(block, output)
        return block


class DiscoveryFailures(DeskTest):
    """Runs that stop before the screen: one line on stderr, status 1."""

    def test_driver_and_section_failures(self):
        sections_skipped = "[general]\nrx_gain=1\n[settings]\n[settings-2]\n[web:alice]\nsecret = s\nrole = tune\n"
        cases = [
            # (files, args, expected message with {dir} for the directory)
            ({}, [], "zelkmixer: specify a driver (tovra|zelk|melda) — found 0 "
                     "config file(s) in {dir}\n"),
            ({"tovra.conf": "[a]\n", "zelk.conf": "[a]\n"}, [],
             "zelkmixer: specify a driver (tovra|zelk|melda) — found 2 config file(s) in {dir}\n"),
            ({"zelk.conf": sections_skipped}, [],
             "zelkmixer: no section found in {dir}/zelk.conf — pass one as an argument\n"),
            ({"zelk.conf": "[general]\n"}, ["melda"],
             "zelkmixer: cannot read {dir}/melda.conf (No such file or directory) — pass a "
             "section as an argument\n"),
            ({"zelk.conf": "[unclosed\n[general]\n"}, ["zelk"],
             "zelkmixer: no section found in {dir}/zelk.conf — pass one as an argument\n"),
        ]
        for files, args, message in cases:
            with self.subTest(files=sorted(files), args=args):
                ws = self.workspace(files)
                result = ws.run_plain(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, message.format(dir=ws.conf_dir))
                self.assertEqual(result.stdout, "")
                self.assertEqual(ws.calls(), [], "no PBX command before the screen")

    def test_configuration_directory_lines(self):
        other = "/nonexistent/pbx-conf"
        no_dir = "zelkmixer: /etc/asterisk assumed: the PBX named none\n"
        cases = [
            # (what "core show settings" prints, directory the mixer settles
            # on, the line saying why it was assumed)
            ("  Version:  1\n  Configuration directory:     %s\t \n" % other, other, ""),
            ("  Config directory: \t%s\n  Configuration directory: /x\n" % other, other, ""),
            ("  Configuration directory %s\n" % other, "/etc/asterisk", no_dir),
            ("", "/etc/asterisk", no_dir),
            (None, "/etc/asterisk",  # no PBX program on the search path
             "zelkmixer: /etc/asterisk assumed: the PBX did not answer (cannot start asterisk: "
             "No such file or directory)\n"),
        ]
        for settings, expected, assumed in cases:
            with self.subTest(settings=settings):
                ws = self.workspace({}, settings)
                if settings is None:
                    os.remove(os.path.join(ws.bin_dir, "asterisk"))
                result = ws.run_plain()
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr, r"— found \d config file\(s\) in %s\n%s\Z"
                                 % (re.escape(expected), re.escape(assumed)))


class DiscoveryChoices(DeskTest):
    """Runs that reach the screen: the title and first push show the choice."""

    def test_driver_and_section_words(self):
        files = {"tovra.conf": "[t1]\n", "zelk.conf": "[general]\n[z1]\n",
                 "melda.conf": "[m1]\n"}
        cases = [
            (["zelk", "hub"], "zelk", "hub"),
            (["hub", "zelk"], "zelk", "hub"),
            (["tovra", "hub", "zelk"], "zelk", "hub"),
            (["hub", "other", "melda"], "melda", "hub"),
            (["tovra"], "tovra", "t1"),
            (["zelk"], "zelk", "z1"),
        ]
        for args, driver, section in cases:
            with self.subTest(args=args):
                ws = self.workspace(files)
                desk = self.desk(ws, *args).started()
                self.assertEqual(desk.screen()[0],
                                 "  zelkmixer  —  %s [%s]   direction: TX (local->reflector)"
                                 % (driver, section))
                self.assertEqual(ws.commands(), ["%s eq %s set %s %s"
                                                 % (driver, section, DEFAULT_RX, DEFAULT_TX)])
                desk.close()

    def test_only_file_present_is_taken(self):
        ws = self.workspace({"melda.conf": "; desk\n  \t[general]\n[settings_main]\n"
                                           "[  my sec ] trailing\n[next]\n"})
        desk = self.desk(ws).started()
        self.assertIn("melda [  my sec ]", desk.screen()[0])
        self.assertTrue(ws.commands()[0].startswith("melda eq   my sec  set rx_gain=0 "))

    def test_missing_file_with_words_keeps_defaults(self):
        ws = self.workspace({})
        desk = self.desk(ws, "hub", "zelk").started()
        self.assertEqual(desk.screen()[15], ("  file: %s (not found: defaults shown); directory from "
                                             "the PBX" % ws.path("zelk.conf"))[:80])
        self.assertEqual(self.block_after_w(desk)[2:14],
                         settings_lines("rx") + settings_lines("tx"))


SETTINGS_FILE = """\
[general]
rx_gain = 9
[a]
rx_gain = 4.4   ; a comment
tx_gain=-7# another
rx_agc = On
tx_agc = off
rx_eq_on = YES
tx_eq_on = no
RX_GAIN = 20
gain = 5
rx_ladspa = amp:1
rx_agc_target = 12000
rx_lim_ceil = 16384
tx_lim_ceil = 0
tx_eq = 1 2,,3
rx_eq = 1,2,3,4,5,6,7,8,9
[b]
rx_agc = 1
tx_agc = no
rx_lim_ceil = 16384
tx_lim_ceil_db = -3
tx_lim_ceil = 16384
tx_eq_on = true
[a]
tx_eq = 9
[unclosed header leaves the section open
rx_lim_ceil_db = -3
[huge]
rx_gain = 1e30
tx_gain = -1e30
rx_agc_target = inf
tx_agc_target = nan
rx_lim_ceil_db = -inf
tx_lim_ceil_db = 2147483648
rx_eq = 1e30,-1e30,2147483647.4,-2147483648.6,2.5,-2.5,3.4028235e38
tx_eq = 1,1e300,2
"""


class SettingsReading(DeskTest):
    def test_section_values_in_block_and_push(self):
        cases = {
            # An eighth band refuses the whole list, and a linear ceiling of
            # 0 lies below the ceiling's range: both keep their defaults.
            "a": (settings_lines("rx", 4, "yes", 12000, "-3.0", "yes") +
                  settings_lines("tx", -7, "no", 8000, "-1.0", "no", "9,2,3,0,0,0,0"),
                  "zelk eq a set rx_gain=4 rx_agc=1 rx_agc_target=12000 rx_lim=-3 rx_eq_on=1 "
                  "rx_eq=0,0,0,0,0,0,0 tx_gain=-7 tx_agc=0 tx_agc_target=8000 tx_lim=-1 "
                  "tx_eq_on=0 tx_eq=9,2,3,0,0,0,0"),
            "b": (settings_lines("rx", agc="yes", lim="-6.0") +
                  settings_lines("tx", lim="-6.0", eq_on="yes"),
                  "zelk eq b set rx_gain=0 rx_agc=1 rx_agc_target=8000 rx_lim=-6 rx_eq_on=0 "
                  "rx_eq=0,0,0,0,0,0,0 tx_gain=0 tx_agc=0 tx_agc_target=8000 tx_lim=-6 "
                  "tx_eq_on=1 tx_eq=0,0,0,0,0,0,0"),
            # Values beyond the driver's ranges, infinities and nan are
            # refused as the driver refuses them: the defaults stay.
            "huge": (settings_lines("rx") + settings_lines("tx"),
                     "zelk eq huge set rx_gain=0 rx_agc=0 rx_agc_target=8000 rx_lim=-1 rx_eq_on=0 "
                     "rx_eq=0,0,0,0,0,0,0 tx_gain=0 tx_agc=0 tx_agc_target=8000 tx_lim=-1 "
                     "tx_eq_on=0 tx_eq=0,0,0,0,0,0,0"),
        }
        for section, (lines, push) in cases.items():
            with self.subTest(section=section):
                ws = self.workspace({"zelk.conf": SETTINGS_FILE})
                desk = self.desk(ws, section).started()
                self.assertEqual(ws.commands(), [push])
                block = self.block_after_w(desk)
                self.assertEqual(block, [
                    "; --- paste into [%s] in %s, then restart/reload the driver ---"
                    % (section, ws.path("zelk.conf")), "[%s]" % section] + lines +
                    ["; " + "-" * 63])

    def test_controls_span_the_drivers_ranges(self):
        ws = self.workspace({"zelk.conf": "[edge]\ntx_gain = 29.5\ntx_eq = -11.5\n"
                                          "tx_agc_target = 19800\ntx_lim_ceil_db = -0.5\n"})
        desk = self.desk(ws, "edge").started()
        # Each press that would leave the range stops at its end, which is
        # the driver's.
        desk.keys("Up")
        ws.wait_commands(2)
        self.assertIn("tx_gain=30 ", ws.commands()[1])
        desk.keys("Right", "Down")
        ws.wait_commands(3)
        self.assertIn("tx_eq=-12,", ws.commands()[2])
        desk.keys("Right", "Right", "Right", "Right", "Right", "Right", "Right", "Up")
        ws.wait_commands(4)
        self.assertIn("tx_agc_target=20000 ", ws.commands()[3])
        desk.keys("Right", "Up")
        ws.wait_commands(5)
        self.assertIn("tx_lim=0 ", ws.commands()[4])
        self.leave(desk, "q")


def bar(cells, column):
    """(char, colour, bold, dim) for each line of the bar drawn at column."""
    return [(row[column].char, row[column].fg, row[column].bold, row[column].dim)
            for row in cells[3:13]]


class Screen(DeskTest):
    def test_desk_at_80_by_19(self):
        ws = self.workspace({"zelk.conf": "[hub]\ntx_gain = 30\nrx_agc = yes\n"})
        desk = self.desk(ws).started()
        screen = desk.screen()
        self.assertEqual(screen[0], "  zelkmixer  —  zelk [hub]   direction: TX (local->reflector)")
        self.assertEqual(screen[1], "  AGC: off   EQ: off        (live — changes are heard on an "
                                    "active call)")
        self.assertEqual(screen[2].rstrip(), "    Gain   Bass   500    900    1.4k   2k     2.8k   "
                                             "Treb   AGCtg  LimdB")
        self.assertEqual(screen[13].rstrip(), "    30     0      0      0      0      0      0      "
                                              "0      8000   -1")
        self.assertEqual(screen[14].rstrip(), "           250    500    900    1.4k   2k     2.8k   "
                                              "3.3k")
        self.assertEqual(screen[15], ("  file: %s; directory from the PBX"
                                      % ws.path("zelk.conf"))[:80])
        # The key line is longer than the terminal: cut at the edge, not wrapped
        # onto the note line.
        self.assertEqual(screen[16], "  " + KEY_LINE[:78])
        self.assertEqual(screen[17], "  " + NOTE_LINE)

        cells = desk.cells()
        self.assertTrue(cells[0][2].bold)
        labels = cells[2]
        self.assertTrue(labels[4].reverse and labels[4].bold, "Gain selected")
        self.assertTrue(all(labels[7 * k + 4].fg == CYAN and not labels[7 * k + 4].reverse
                            for k in range(1, 10)))
        # Gain 30 on 10 lines: colour by the line's height.
        self.assertEqual(bar(cells, 4), [("█", RED, True, False)] * 2 +
                         [("█", YELLOW, True, False)] * 3 + [("█", GREEN, True, False)] * 5)
        self.assertTrue(cells[13][4].bold and not cells[13][11].bold, "selected value bold")
        self.assertTrue(cells[14][11].dim, "band names dim")
        # Gain 0 lights the lower five lines, all green; the upper five are dots.
        self.assertEqual(bar(cells, 11), [("·", None, False, True)] * 5 +
                         [("█", GREEN, True, False)] * 5)

        desk.keys("Tab")
        desk.wait_text("direction: RX (reflector->local)")
        screen = desk.screen()
        self.assertTrue(screen[1].startswith("  AGC: ON    EQ: off "))
        self.assertEqual(bar(desk.cells(), 4), [("·", None, False, True)] * 5 +
                         [("█", GREEN, True, False)] * 5)
        self.leave(desk, "q")

    def test_short_narrow_terminal_and_no_colours(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        desk = self.desk(ws, lines=10, columns=60, term="vt100").started()
        screen = desk.screen()
        # At least six bar lines even on ten terminal lines; the key and note
        # lines are drawn over what lies beneath.
        self.assertEqual(screen[7], ("  " + KEY_LINE[:58]).rstrip())
        self.assertEqual(screen[8], ("  " + NOTE_LINE[:58]).rstrip())
        self.assertEqual(screen[3][4:6], "··")
        cells = desk.cells()
        self.assertTrue(all(c.fg is None for row in cells for c in row), "no colours")
        self.assertTrue(cells[2][4].reverse)
        self.leave(desk, "q")

    def test_help_window_on_a_short_terminal(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        desk = self.desk(ws, lines=10, columns=60).started()
        # The window takes the whole terminal; its text stops above the
        # closing hint and stays inside the border.
        desk.keys("h")
        screen = desk.wait_text("press any key to close")
        self.assertEqual(screen[0], "┌" + "─" * 58 + "┐")
        self.assertEqual(screen[7], "│ e            toggle EQ on / off" + " " * 26 + "│")
        self.assertEqual(screen[8], "│ press any key to close" + " " * 35 + "│")
        self.assertEqual(screen[9], "└" + "─" * 58 + "┘")
        tab_line = "Tab          switch RX (reflector->local) / TX (local->reflector)"
        self.assertEqual(screen[5], "│ " + tab_line[:57] + "│", "cut at the border")
        desk.keys("x")
        desk.wait_text("←/→")
        self.leave(desk, "q")


class Keys(DeskTest):
    def test_selection_wraps_and_help_window(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        desk = self.desk(ws).started()

        def selected():
            labels = desk.cells()[2]
            return [k for k in range(10) if labels[7 * k + 4].reverse]

        desk.keys("Left")
        desk.wait_screen(lambda s: selected() == [9], "LimdB selected")
        desk.keys("Right")
        desk.wait_screen(lambda s: selected() == [0], "Gain selected")
        desk.keys("Right", "Right")
        desk.wait_screen(lambda s: selected() == [2], "500 selected")

        desk.keys("h")
        screen = desk.wait_text("press any key to close")
        top = next(i for i, l in enumerate(screen) if "┌" in l)
        self.assertEqual(top, 1, "17 lines centred on 19")
        left = screen[top].index("┌")
        self.assertEqual(left, 2, "76 columns centred on 80")
        self.assertEqual(screen[top + 1][left:].rstrip(),
                         "│ zelkmixer — keys" + " " * 57 + "│")
        self.assertEqual(screen[top + 9][left + 2:left + 75].rstrip(),
                         "w            print the [section] conf block and quit (paste into .conf)")
        self.assertEqual(screen[top + 9][left + 75], "│", "text stays inside the border")
        self.assertEqual(screen[top + 13][left + 2:].rstrip(" │"),
                         "Changes are heard LIVE on an active call.")
        self.assertTrue(desk.cells()[top + 1][left + 2].bold)
        desk.keys("Up")  # closes the window only
        desk.wait_screen(lambda s: not any("press any key" in l for l in s), "help closed")
        self.assertEqual(len(ws.commands()), 1, "no push for h or the closing key")
        self.assertEqual(selected(), [2])
        self.leave(desk, "q")

    def test_adjusting_clamps_and_keeps_fractions(self):
        ws = self.workspace({"zelk.conf":
                             "[hub]\ntx_gain = 30\ntx_agc_target = 19800\ntx_lim_ceil_db = -2.5\n"
                             "rx_gain = 2.5\nrx_agc_target = 1000\nrx_lim_ceil_db = -30\n"})
        desk = self.desk(ws).started()
        self.assertIn("rx_gain=3 ", ws.commands()[0])
        self.assertIn("tx_lim=-3 ", ws.commands()[0])

        def step(keys, expected):
            count = len(ws.commands())
            desk.keys(*keys)
            commands = ws.wait_commands(count + 1)
            self.assertEqual(len(commands), count + 1, "one push for %s" % keys)
            self.assertIn(expected, commands[-1], keys)

        step(["Up"], " tx_gain=30 ")
        step(["Left", "Up"], " tx_lim=-2 ")
        step(["Left", "Up"], " tx_agc_target=20000 ")
        step(["Up"], " tx_agc_target=20000 ")
        step(["Tab", "Down"], " rx_agc_target=1000 ")
        desk.wait_text("direction: RX")
        self.assertEqual([c for c, _, _, _ in bar(desk.cells(), 67)], ["·"] * 10,
                         "a -30 dB ceiling shows an empty LimdB bar")
        step(["Right", "Down"], "rx_lim=-30 ")
        step(["Right", "Up"], "rx_gain=4 ")
        block = self.block_after_w(desk)
        self.assertEqual(block[2:14],
                         settings_lines("rx", 4, target=1000, lim="-30.0") +
                         settings_lines("tx", 30, target=20000, lim="-1.5"))

    def test_switches_reset_and_tab(self):
        ws = self.workspace({"zelk.conf": "[hub]\nrx_gain = 5\nrx_eq = 1,2,3\n"
                                          "rx_agc_target = 1500\nrx_lim_ceil_db = -20\n"
                                          "tx_gain = -4\ntx_eq = 4\n"})
        desk = self.desk(ws).started()
        desk.keys("Tab")
        desk.wait_text("direction: RX")
        desk.keys("a")
        ws.wait_commands(2)
        desk.wait_text("AGC: ON    EQ: off")
        desk.keys("e")
        ws.wait_commands(3)
        desk.wait_text("AGC: ON    EQ: ON ")
        self.assertEqual(len(ws.commands()), 3, "Tab pushes nothing")
        desk.keys("Up")
        ws.wait_commands(4)
        self.assertIn("rx_gain=6 rx_agc=1 rx_agc_target=1500 rx_lim=-20 rx_eq_on=1 "
                      "rx_eq=1,2,3,0,0,0,0 tx_gain=-4 ", ws.commands()[3])
        desk.keys("r")
        ws.wait_commands(5)
        self.assertEqual(ws.commands()[4],
                         "zelk eq hub set rx_gain=6 rx_agc=0 rx_agc_target=8000 rx_lim=-1 "
                         "rx_eq_on=0 rx_eq=0,0,0,0,0,0,0 tx_gain=-4 tx_agc=0 "
                         "tx_agc_target=8000 tx_lim=-1 tx_eq_on=0 tx_eq=4,0,0,0,0,0,0")
        desk.keys("x")
        desk.keys("A")
        ws.wait_commands(6)
        self.assertIn(" rx_agc=1 ", ws.commands()[5])
        output = self.leave(desk, "Q")
        self.assertIsNotNone(block_of(output), "q after a change prints the block")
        self.assertEqual(ws.commands()[-1], "zelk eq hub clear")


class Pushes(DeskTest):
    def test_q_right_after_start_prints_only_the_closing_line(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        desk = self.desk(ws).started()
        desk.keys("Tab", "Left", "x")
        desk.wait_text("direction: RX")
        output = self.leave(desk, "q")
        self.assertIsNone(block_of(output))
        self.assertEqual(output.strip().split("\n")[0],
                         CLOSING % ws.path("zelk.conf"))
        self.assertEqual(ws.calls(), [
            ["-rx", "zelk eq hub set %s %s" % (DEFAULT_RX, DEFAULT_TX)],
            ["-rx", "zelk eq hub clear"]])

    def test_w_always_prints_the_block(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        desk = self.desk(ws).started()
        output = self.leave(desk, "W")
        lines = output.split("\n")
        start = lines.index(block_of(output)[0])
        self.assertEqual(lines[start - 1], "", "an empty line before the block")
        self.assertEqual(block_of(output),
                         ["; --- paste into [hub] in %s, then restart/reload the driver ---"
                          % ws.path("zelk.conf"), "[hub]"] +
                         settings_lines("rx") + settings_lines("tx") + ["; " + "-" * 63])
        self.assertEqual(lines[start + 15], CLOSING % ws.path("zelk.conf"))
        self.assertEqual(ws.commands()[-1], "zelk eq hub clear")

    def test_idle_refresh_every_8000_ms(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        desk = self.desk(ws).started()
        first = time.monotonic()
        commands = ws.wait_commands(2, timeout=30)
        elapsed = time.monotonic() - first
        self.assertGreater(elapsed, 7.0, "no refresh before the key time-out")
        self.assertEqual(commands[1], commands[0])
        self.leave(desk, "q")

    def test_hostile_section_name_is_one_argument(self):
        marker = "pwned"
        hostile = 'x"y$(touch %s)z;touch %s2`touch %s3`' % (marker, marker, marker)
        cases = [
            ("argument", {"zelk.conf": "[hub]\n"}, [hostile]),
            ("file", {"zelk.conf": "[general]\n[%s]\n" % hostile}, []),
        ]
        for origin, files, args in cases:
            with self.subTest(origin=origin):
                ws = self.workspace(files)
                desk = self.desk(ws, *args).started()
                desk.keys("Up")
                ws.wait_commands(2)
                output = self.leave(desk, "q")
                self.assertEqual([c[1].split(" set ")[0] for c in ws.calls()],
                                 ["zelk eq %s" % hostile] * 2 + ["zelk eq %s clear" % hostile])
                self.assertIn("[%s]" % hostile, output)
                leftovers = [n for n in os.listdir(ws.root) if n.startswith(marker)]
                self.assertEqual(leftovers, [], "nothing of the name ran")


class Meter(DeskTest):
    """The level meter beside the bars on a terminal wide enough for it."""

    LEVELS = ("ZELK/hub-0000002a rx_in_rms=-30.0 rx_in_peak=-20.0 rx_rms=-24.0 rx_peak=-12.0 "
              "tx_rms=-6.0 tx_peak=-1.0\n")

    @staticmethod
    def column(screen, top=3, height=11):
        """The meter's cells, top to bottom, at column 78 of the bar lines."""
        return [screen[top + i][78:80] for i in range(height)]

    @staticmethod
    def polls(ws):
        with open(os.path.join(ws.bin_dir, "calls.log"), "rb") as f:
            return f.read().count(b"\0zelk levels hub\0")

    def test_the_meter_shows_the_direction_shown_and_follows_the_driver(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        ws.pbx_behaviour("levels", self.LEVELS)
        desk = self.desk(ws, lines=20, columns=96).started()
        # 11 lines for -60..0 dBFS: -6 lights ten, the peak of -1 the top one.
        screen = desk.wait_screen(lambda s: s[14][78:80] == "-6", "the transmit level")
        self.assertEqual(screen[2][78:83], "Level")
        self.assertEqual(self.column(screen), ["▔▔"] + ["██"] * 10)
        self.assertEqual(screen[15][78:83], "pk-1")
        desk.keys("Tab")
        screen = desk.wait_screen(lambda s: s[14][78:81] == "-24", "the receive level")
        self.assertEqual(self.column(screen), ["··"] * 2 + ["▔▔"] + ["··"] + ["██"] * 7)
        self.assertEqual(screen[15][78:84], "pk-12")
        # The driver's meters fall to silence; then no call is up any more.
        ws.pbx_behaviour("levels", self.LEVELS.replace("-24.0", "-96.0").replace("-12.0", "-96.0"))
        screen = desk.wait_screen(lambda s: s[14][78:81] == "-96", "silence")
        self.assertEqual(self.column(screen), ["··"] * 11)
        ws.pbx_behaviour("levels", None)
        desk.wait_screen(lambda s: s[14][78:80] == "--", "no reading")
        # At most four polls a second, one at a time.
        before, started = self.polls(ws), time.monotonic()
        time.sleep(2.0)
        self.assertLessEqual(self.polls(ws) - before, 4 * (time.monotonic() - started) + 1)
        self.assertGreaterEqual(self.polls(ws) - before, 3, "it keeps asking")
        self.leave(desk, "q")

    def test_no_polls_on_a_narrow_terminal_or_from_a_refusing_pbx(self):
        for columns, answer in ((80, None), (96, "No such command 'zelk eq hub set'\n")):
            with self.subTest(columns=columns, answer=answer):
                ws = self.workspace({"zelk.conf": "[hub]\n"})
                ws.pbx_behaviour("levels", self.LEVELS)
                if answer:
                    ws.pbx_behaviour("answer", answer)
                desk = self.desk(ws, lines=20, columns=columns).started()
                desk.wait_text(NOT_LIVE if answer else LIVE)
                time.sleep(1.0)
                self.assertEqual(self.polls(ws), 0)
                if answer:
                    self.assertEqual(desk.screen()[14][78:80], "--", "a meter without a reading")
                else:
                    self.assertNotIn("Level", desk.screen()[2], "no room for the meter")
                desk.keys("q")
                desk.finish()
                desk.close()


class Response(DeskTest):
    """The chain's response beside the meter on a large terminal."""

    @staticmethod
    def answer(tx_bump_db):
        lines = ["response of [hub] (configured): Hz rx_dB tx_dB"]
        for i in range(48):
            hz = 100 * (38 ** (i / 47))
            lines.append("%.0f 0.00 %.2f" % (hz, tx_bump_db if 20 <= i <= 28 else 0.0))
        return "\n".join(lines) + "\n"

    @staticmethod
    def asked(ws):
        with open(os.path.join(ws.bin_dir, "calls.log"), "rb") as f:
            return f.read().count(b"\0zelk response hub\0")

    def test_the_curve_of_the_direction_shown_follows_each_push(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        ws.pbx_behaviour("response", self.answer(12.0))
        desk = self.desk(ws, lines=24, columns=140).started()
        # 15 lines for -24..+24 dB, 0 dB on the eighth: +12 dB four lines up.
        screen = desk.wait_screen(lambda s: s[6][106:107] == "•", "the transmit curve")
        self.assertEqual(screen[2][86:97], "Response TX")
        row = [line.ljust(140) for line in screen]
        self.assertEqual([i for i in range(48) if row[6][86 + i] == "•"], list(range(20, 29)))
        self.assertEqual([i for i in range(48) if row[10][86 + i] == "•"],
                         list(range(0, 20)) + list(range(29, 48)))
        desk.keys("Tab")
        screen = desk.wait_screen(lambda s: "Response RX" in s[2], "the receive curve")
        self.assertEqual(screen[10][86:134], "•" * 48, "receive is flat")
        # A change is pushed; once the driver took it the curve is asked anew.
        asked = self.asked(ws)
        ws.pbx_behaviour("response", self.answer(30.0))
        desk.keys("Tab", "Up")
        screen = desk.wait_screen(lambda s: s[3][106:107] == "▲", "the curve past the top")
        self.assertGreater(self.asked(ws), asked)
        self.leave(desk, "q")


class PbxAnswers(DeskTest):
    """What the desk shows and says when the PBX does not take a push."""

    def test_refusals_show_until_a_push_is_taken(self):
        not_loaded = ("No such command 'zelk eq hub set rx_gain=0 rx_agc=0' (type 'core show help "
                      "zelk eq' for other possible commands)\n")
        no_daemon = ("Unable to connect to remote asterisk (does /var/run/asterisk/asterisk.ctl "
                     "exist?)\n")
        long_name = "zelk eq: section name 'hub' (90 characters) refused: longer than 79 characters\n"
        ignored = ("zelk eq: ignored 'rx_lim=-1' (not a known key=value)\n"
                   "zelk eq: applied live override for [hub]\n")
        cases = [
            # (answer, exit status, state shown, bottom line, the clear's result)
            (not_loaded, 0, NOT_LIVE, "PBX: " + not_loaded.strip(), not_loaded.strip()),
            (no_daemon, 1, NOT_LIVE, "PBX: asterisk -rx failed (status 1): " + no_daemon.strip(),
             "asterisk -rx failed (status 1): " + no_daemon.strip()),
            (long_name, 0, NOT_LIVE, "PBX: " + long_name.strip(), long_name.strip()),
            ("", 0, NOT_LIVE, "PBX: asterisk -rx answered nothing", "asterisk -rx answered nothing"),
            ("\x1b[2J\x07evil\n", 0, NOT_LIVE, "PBX: ?[2J?evil", "?[2J?evil"),
            # The same answer to the clear is no clear.
            (ignored, 0, "(PART LIVE — the PBX ignored a setting; see below)",
             "PBX: zelk eq: ignored 'rx_lim=-1' (not a known key=value)",
             "zelk eq: ignored 'rx_lim=-1' (not a known key=value)"),
        ]
        for answer, status, state, bottom, cleared in cases:
            with self.subTest(answer=answer, status=status):
                ws = self.workspace({"zelk.conf": "[hub]\n"})
                ws.pbx_behaviour("answer", answer)
                ws.pbx_behaviour("status", str(status))
                desk = self.desk(ws, columns=200).started()
                screen = desk.wait_text(state)
                self.assertEqual(screen[1], "  AGC: off   EQ: off        " + state)
                self.assertEqual(screen[18], "  " + bottom[:197])
                self.assertTrue(desk.cells()[1][28].fg == RED and desk.cells()[18][2].fg == RED)
                desk.keys("q")
                code, output = desk.finish()
                self.assertEqual(code, 1, output)
                self.assertIn(NOT_REVERTED % (cleared, ws.path("zelk.conf")), output)
                desk.close()

    def test_periodic_push_recovers_the_live_state(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        ws.pbx_behaviour("answer", "No such command 'zelk eq'\n")
        desk = self.desk(ws).started()
        desk.wait_text(NOT_LIVE)
        # The PBX loads the module: the next periodic push is taken, unasked.
        ws.pbx_behaviour("answer", None)
        desk.wait_text(LIVE, timeout=30)
        self.assertFalse(any(line.startswith("  PBX:") for line in desk.screen()))
        self.assertEqual(len(set(ws.commands())), 1, "the same override sent again")
        self.leave(desk, "q")

    def test_hanging_pbx_costs_the_bound_and_the_desk_stays_responsive(self):
        ws = self.workspace({"zelk.conf": "[hub]\n"})
        ws.pbx_behaviour("hang", "all")
        started = time.monotonic()
        desk = self.desk(ws, "zelk", "hub", columns=200)
        # Discovery waits the bound for "core show settings", then assumes.
        screen = desk.wait_text("zelkmixer  —  ", timeout=30)
        self.assertGreater(time.monotonic() - started, 4.5, "the bound is 5 s")
        note = next(line for line in screen if line.startswith("  file: "))
        self.assertRegex(note, r"^  file: /etc/asterisk/zelk\.conf( \(not found: defaults shown\))?; "
                               r"directory assumed: the PBX did not answer$")
        # The first push hangs too; keys are taken at once meanwhile, and
        # the changes made wait to go out together.
        wait_until(lambda: len(ws.hung_pids()) == 2, 20, "the first push")
        pushed = time.monotonic()
        self.assertIn("(sending to the PBX …)", desk.screen()[1])
        desk.keys("Tab")
        desk.wait_text("direction: RX", timeout=3)
        desk.keys("Up", "Up", "Up")
        desk.wait_screen(lambda s: s[13].startswith("    3 "), "rx gain 3", timeout=3)
        self.assertLess(time.monotonic() - pushed, 4.5, "no key waited for the PBX")
        screen = desk.wait_text(NOT_LIVE, timeout=20)
        self.assertEqual(screen[18], "  PBX: no answer from asterisk -rx within 5 s")
        for pid in ws.hung_pids()[:2]:
            wait_until(lambda: not os.path.exists("/proc/%d" % pid), 10,
                       "the hung program gone")
        commands = ws.wait_commands(2)
        self.assertIn(" rx_gain=3 ", commands[1], "three presses, one push")
        # The push in flight ends at the bound, then the clear does.
        desk.keys("q")
        code, output = desk.finish(timeout=30)
        self.assertEqual(code, 1, output)
        self.assertIn("zelkmixer: the live preview was not reverted: no answer from asterisk -rx "
                      "within 5 s.", output)
        self.assertRegex(output.replace("\n", ""),
                         r"Paste the block above into /etc/asterisk/zelk\.conf \((not found: create "
                         r"it; )?directory assumed: the PBX did not answer\) and restart to keep it\.")
        self.assertEqual(ws.commands()[-1], "zelk eq hub clear")
        for pid in ws.hung_pids():
            wait_until(lambda: not os.path.exists("/proc/%d" % pid), 10, "every hung program gone")


if __name__ == "__main__":
    unittest.main()
