#!/usr/bin/env python3
"""Checks a plug-in catalogue file with a strict JSON parser.

Usage: catalogue_check.py FILE LABEL...
Every LABEL must be listed with at least one control. Prints one line of
findings and exits non-zero on the first fault."""
import json
import sys

PLUGIN_KEYS = ["label", "name", "mono", "controls"]
CONTROL_KEYS = ["name", "min", "max", "def", "integer", "toggled"]


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def main():
    path, wanted = sys.argv[1], sys.argv[2:]
    with open(path, "rb") as f:
        raw = f.read()
    if b"\n" in raw:
        sys.exit("the catalogue is more than one line")
    # Keeping objects as pair lists lets the key order be checked too.
    plugins = json.loads(raw.decode("utf-8"), parse_constant=reject_constant,
                         object_pairs_hook=list)
    labels = {}
    for plugin in plugins:
        keys = [k for k, _ in plugin]
        if keys != PLUGIN_KEYS:
            sys.exit("plug-in keys %r" % keys)
        p = dict(plugin)
        if not isinstance(p["label"], str) or not isinstance(p["name"], str):
            sys.exit("label or name not a string: %r" % p)
        if not isinstance(p["mono"], bool):
            sys.exit("mono not a boolean: %r" % p)
        if len(p["label"]) <= 63 and p["label"] in labels:
            sys.exit("listed twice: " + p["label"])
        for control in p["controls"]:
            ckeys = [k for k, _ in control]
            if ckeys != CONTROL_KEYS:
                sys.exit("control keys %r in %s" % (ckeys, p["label"]))
            c = dict(control)
            for k in ("min", "max", "def"):
                if isinstance(c[k], bool) or not isinstance(c[k], (int, float)):
                    sys.exit("%s of %s is no number" % (k, p["label"]))
            if not c["min"] < c["max"]:
                sys.exit("empty range in %s" % p["label"])
            if not isinstance(c["integer"], bool) or not isinstance(c["toggled"], bool):
                sys.exit("flags not booleans in %s" % p["label"])
        labels[p["label"]] = len(p["controls"])
    missing = [w for w in wanted if labels.get(w, 0) < 1]
    if missing:
        sys.exit("missing or without controls: " + " ".join(missing))
    print("plugins=%d" % len(plugins))


if __name__ == "__main__":
    main()
