"""Fixtures for driving zelkmixer in a real terminal: a private tmux server
per desk, a stand-in `asterisk` that records what it is asked to run, and a
reader for the colours and attributes tmux reports for each cell."""

import itertools
import os
import re
import shutil
import subprocess
import tempfile
import time

ZELKMIXER = os.environ.get("ZELKMIXER", "zelkmixer")
_socket_counter = itertools.count()

# Records every call as its arguments, each followed by NUL, then "\x01\n";
# answers "core show settings" with the text of settings.txt beside it and
# the override commands as the driver does. Beside it, "hang" makes it hang
# (writing its process id to hung.pids first) on override commands, or on
# every command when it says "all"; "answer" and "status" replace the
# answer to the override commands and the exit status. The level meter's
# "<word> levels <section>" and "<word> response <section>" are answered
# with the text of "levels" or "response" beside it, or as for a section
# without a call.
RECORDING_ASTERISK = r"""#!/bin/sh
here=$(dirname "$0")
{ for a in "$@"; do printf '%s\000' "$a"; done; printf '\001\n'; } >> "$here/calls.log"
if [ -f "$here/hang" ] && [ "$(cat "$here/hang")" = all ]; then
  echo $$ >> "$here/hung.pids"
  exec sleep 1000
fi
if [ "$2" = "core show settings" ]; then
  [ -f "$here/settings.txt" ] && cat "$here/settings.txt"
  exit 0
fi
case "$2" in
  *" levels "*|*" response "*)
    verb=${2#* }
    verb=${verb%% *}
    if [ -f "$here/$verb" ]; then cat "$here/$verb"; else printf 'No such ZELK section: %s\n' "${2##* }"; fi
    exit 0 ;;
esac
if [ -f "$here/hang" ]; then
  echo $$ >> "$here/hung.pids"
  exec sleep 1000
fi
if [ -f "$here/answer" ]; then
  cat "$here/answer"
else
  word=${2%% *}
  rest=${2#* eq }
  case "$2" in
    *" clear") printf '%s eq: cleared live override for [%s]\n' "$word" "${rest% clear}" ;;
    *) printf '%s eq: applied live override for [%s]\n' "$word" "${rest%% set *}" ;;
  esac
fi
[ -f "$here/status" ] && exit "$(cat "$here/status")"
exit 0
"""


def wait_until(predicate, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Workspace:
    """A temporary configuration directory and a recording `asterisk`."""

    def __init__(self, files=None, settings_text=None):
        self.root = tempfile.mkdtemp(prefix="zelkmixer-test-")
        self.conf_dir = os.path.join(self.root, "conf")
        self.bin_dir = os.path.join(self.root, "bin")
        os.mkdir(self.conf_dir)
        os.mkdir(self.bin_dir)
        script = os.path.join(self.bin_dir, "asterisk")
        with open(script, "w") as f:
            f.write(RECORDING_ASTERISK)
        os.chmod(script, 0o755)
        if settings_text is None:
            settings_text = "  Configuration directory:     %s\n" % self.conf_dir
        with open(os.path.join(self.bin_dir, "settings.txt"), "w") as f:
            f.write(settings_text)
        for name, text in (files or {}).items():
            self.write(name, text)

    def write(self, name, text):
        with open(os.path.join(self.conf_dir, name), "w") as f:
            f.write(text)

    def pbx_behaviour(self, name, text=""):
        """Makes the stand-in `asterisk` hang, answer or exit otherwise (see
        RECORDING_ASTERISK); None as text restores its usual behaviour."""
        path = os.path.join(self.bin_dir, name)
        if text is None:
            os.remove(path)
            return
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)

    def hung_pids(self):
        try:
            with open(os.path.join(self.bin_dir, "hung.pids")) as f:
                return [int(p) for p in f.read().split()]
        except FileNotFoundError:
            return []

    def path(self, name):
        return os.path.join(self.conf_dir, name)

    def env(self):
        env = dict(os.environ)
        env["PATH"] = self.bin_dir + os.pathsep + env.get("PATH", "")
        env["LANG"] = "C.UTF-8"
        env.pop("LC_ALL", None)
        return env

    def calls(self):
        """Every recorded call after the settings query, as argument lists."""
        try:
            with open(os.path.join(self.bin_dir, "calls.log"), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        calls = []
        for record in data.split(b"\x01\n")[:-1]:
            args = [a.decode("utf-8", "surrogateescape") for a in record.split(b"\0")[:-1]]
            # The settings query and the level meter's polls are not
            # what the desk sends to change the audio.
            if args != ["-rx", "core show settings"] and not (
                    len(args) == 2 and re.match(r"\S+ (levels|response) ", args[1])):
                calls.append(args)
        return calls

    def commands(self):
        """The command texts sent with -rx, in order."""
        for args in self.calls():
            assert len(args) == 2 and args[0] == "-rx", "expected '-rx <text>', got %r" % args
        return [args[1] for args in self.calls()]

    def wait_commands(self, count, timeout=20.0):
        return wait_until(lambda: len(self.commands()) >= count and self.commands(),
                          timeout, "%d PBX commands" % count)

    def run_plain(self, *args):
        """Runs the mixer outside any terminal, for runs that end in discovery."""
        return subprocess.run([ZELKMIXER, *args], env=self.env(), cwd=self.root,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


_SGR = re.compile(r"\x1b\[([0-9;]*)m")


class Cell:
    __slots__ = ("char", "bold", "dim", "reverse", "fg")

    def __init__(self, char, state):
        self.char = char
        self.bold, self.dim, self.reverse, self.fg = state


def parse_cells(text):
    """Rows of Cells from `capture-pane -e` output."""
    rows = []
    bold = dim = reverse = False
    fg = None
    for line in text.split("\n"):
        row = []
        pos = 0
        while pos < len(line):
            m = _SGR.match(line, pos)
            if m:
                codes = [int(c) if c else 0 for c in m.group(1).split(";")]
                i = 0
                while i < len(codes):
                    c = codes[i]
                    if c == 0:
                        bold = dim = reverse = False
                        fg = None
                    elif c == 1:
                        bold = True
                    elif c == 2:
                        dim = True
                    elif c == 7:
                        reverse = True
                    elif c == 22:
                        bold = dim = False
                    elif c == 27:
                        reverse = False
                    elif 30 <= c <= 37:
                        fg = c - 30
                    elif 90 <= c <= 97:
                        fg = c - 90
                    elif c == 39:
                        fg = None
                    elif c in (38, 48):
                        i += 2 if codes[i + 1] == 5 else 4
                    i += 1
                pos = m.end()
                continue
            if line[pos] == "\x1b":
                pos = line.index("m", pos) + 1 if "m" in line[pos:] else len(line)
                continue
            row.append(Cell(line[pos], (bold, dim, reverse, fg)))
            pos += 1
        rows.append(row)
    return rows


GREEN, YELLOW, RED, CYAN = 2, 3, 1, 6


class Desk:
    """zelkmixer running in its own tmux server, at a fixed terminal size."""

    def __init__(self, workspace, args=(), lines=19, columns=80, term=None):
        self.ws = workspace
        self.socket = "zelkmixer%d_%d" % (os.getpid(), next(_socket_counter))
        self.status_file = os.path.join(workspace.root, "status%s" % self.socket)
        self.stderr_file = os.path.join(workspace.root, "stderr%s" % self.socket)
        conf = os.path.join(workspace.root, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g remain-on-exit on\nset -g history-limit 1000\n")
        wrapper = os.path.join(workspace.root, "run%s.sh" % self.socket)
        env = workspace.env()
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n")
            for key in ("PATH", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
                if key in env:
                    f.write("export %s=%s\n" % (key, shell_quote(env[key])))
            if term:
                f.write("export TERM=%s\n" % term)
            f.write("cd %s\n" % shell_quote(workspace.root))
            f.write('"$@" 2>%s\n' % shell_quote(self.stderr_file))
            f.write("echo $? > %s\n" % shell_quote(self.status_file))
        os.chmod(wrapper, 0o755)
        self.tmux("-f", conf, "new-session", "-d", "-x", str(columns), "-y", str(lines),
                  "-s", "desk", wrapper, ZELKMIXER, *args)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True,
                              capture_output=True, text=True, timeout=30).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "desk").split("\n")

    def cells(self):
        return parse_cells(self.tmux("capture-pane", "-p", "-e", "-t", "desk"))

    def wait_screen(self, predicate, what="screen", timeout=20.0):
        return wait_until(lambda: predicate(self.screen()) and self.screen(), timeout, what)

    def wait_text(self, text, timeout=20.0):
        return self.wait_screen(lambda s: any(text in line for line in s), repr(text), timeout)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "desk", *keys)

    def started(self):
        """Waits for the desk, its first push and the answer to it."""
        self.wait_text("zelkmixer  —  ")
        self.ws.wait_commands(1)
        self.wait_screen(lambda s: "(sending to the PBX …)" not in s[1], "the first push answered")
        return self

    def finish(self, timeout=30.0):
        """Waits for the program to end; gives its status and what the pane shows."""
        def status_text():
            try:
                with open(self.status_file) as f:
                    text = f.read()
            except FileNotFoundError:
                return None
            return text if text.endswith("\n") else None

        status = int(wait_until(status_text, timeout, "exit"))
        output = self.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "desk")
        return status, output

    def stderr(self):
        try:
            with open(self.stderr_file) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"
