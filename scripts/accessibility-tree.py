#!/usr/bin/python3
"""Wavory's window as a screen reader sees it, from outside, over AT-SPI.

    accessibility-tree.py [--check] [--output FILE] WAVORY [ARGS...]

Starts the program (with a settings folder of its own), waits for its window on
the accessibility bus and prints the tree the way Orca reads it: role, name,
value, description, the label a control is labelled by, and the states that
matter (focusable, showing, checked, enabled). With --check it fails (exit 1)
on a control without a name (a list counts as named by its label), and on two
controls of one name. Needs python3-pyatspi and a session with the
accessibility bus up (tests/a11y-session.sh gives one); the program needs a
display and an audio device (tests/jack-session.sh, xvfb-run).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("python3-pyatspi is not installed: nothing to list", file=sys.stderr)
    sys.exit(77)

CONTAINERS = {"filler", "panel", "page tab list", "frame", "scroll pane", "layered pane", "grouping", "unknown",
              "application", "viewport"}
LISTED_STATES = [("focusable", pyatspi.STATE_FOCUSABLE), ("showing", pyatspi.STATE_SHOWING),
                 ("checked", pyatspi.STATE_CHECKED), ("pressed", pyatspi.STATE_PRESSED),
                 ("disabled", None)]


def find_window(pid, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:
                pass  # an application that went meanwhile
        time.sleep(0.25)
    return None


def value_of(node):
    try:
        v = node.queryValue()
    except NotImplementedError:
        return None
    return v.currentValue, v.minimumValue, v.maximumValue


def label_of(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            return relation.getTarget(0).name
    return ""


def states_of(node):
    s = node.getState()
    out = [name for name, state in LISTED_STATES if state is not None and s.contains(state)]
    if not s.contains(pyatspi.STATE_ENABLED):
        out.append("disabled")
    return out


def walk(node, depth, lines, problems, names):
    role = node.getRoleName()
    name = node.name or ""
    label = label_of(node)
    description = node.description or ""
    value = value_of(node)
    showing = node.getState().contains(pyatspi.STATE_SHOWING)
    text = f"{'  ' * depth}{role}: \"{name}\""
    if label and label != name:
        text += f" labelled \"{label}\""
    if value is not None:
        text += f" value {value[0]:g} ({value[1]:g} .. {value[2]:g})"
    if description:
        text += f" - {description}"
    flags = states_of(node)
    if flags:
        text += f" [{', '.join(flags)}]"
    lines.append(text)

    leaf = node.childCount == 0
    if role not in CONTAINERS or leaf:
        spoken = label if role == "combo box" and label else name
        if not spoken.strip():
            problems.append(f"unnamed {role} at depth {depth} (under \"{node.parent.name if node.parent else ''}\")")
        elif role not in ("label", "page tab", "list item", "menu item") and showing:
            if spoken in names:
                problems.append(f"two controls named \"{spoken}\" ({names[spoken]} and {role})")
            names[spoken] = role
    if role == "combo box":
        return  # its popup list is the list's own
    for child in node:
        if child is not None:
            walk(child, depth + 1, lines, problems, names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="fail on an unnamed control or two of one name")
    parser.add_argument("--output", help="write the tree to this file as well")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.program:
        parser.error("name the program to start")

    with tempfile.TemporaryDirectory(prefix="wavory-a11y-") as home:
        env = dict(os.environ, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home, HOME=home)
        log_path = os.path.join(home, "program.log")
        with open(log_path, "w") as log:
            program = subprocess.Popen(args.program, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            app = find_window(program.pid, 30)
            if app is None:
                state = "still running" if program.poll() is None else f"ended with {program.returncode}"
                print(f"the program ({state}) did not appear on the accessibility bus; its output:", file=sys.stderr)
                with open(log_path, errors="replace") as log:
                    sys.stderr.write("".join(log.readlines()[-20:]))
                return 2
            time.sleep(1.0)  # the strips and the views join the window once the audio system is up
            lines, problems, names = [], [], {}
            walk(app, 0, lines, problems, names)
        finally:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()

    report = "\n".join(lines) + "\n"
    sys.stdout.write(report)
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(report)
    for p in problems:
        print("problem: " + p, file=sys.stderr)
    print(f"{len(lines)} nodes, {len(problems)} problems", file=sys.stderr)
    return 1 if args.check and problems else 0


if __name__ == "__main__":
    sys.exit(main())
