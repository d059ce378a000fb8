#!/usr/bin/env python3
"""Writes a settings file that Wavory takes as its own (for benchmarks and pictures):
    wavory-settings.py FILE KEY=VALUE...     e.g. View/View=5 Analyser/Mode=1
Keys not named keep Wavory's defaults. The file carries the checksum Wavory checks: the
SHA-256 of every other key and its value, each followed by a newline, keys sorted."""
import hashlib
import os
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    keys = {"Version": "1"}
    for item in sys.argv[2:]:
        key, sep, value = item.partition("=")
        if not sep or not key:
            sys.exit(f"not KEY=VALUE: {item}")
        keys[key] = value
    digest = hashlib.sha256()
    for key in sorted(keys):
        digest.update(key.encode() + b"\n" + keys[key].encode() + b"\n")
    keys["Checksum"] = digest.hexdigest()
    sections = {}
    for key, value in keys.items():
        section, _, name = key.rpartition("/")
        sections.setdefault(section or "General", []).append((name, value))
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        for section, items in sections.items():
            f.write(f"[{section}]\n")
            for name, value in items:
                f.write(f"{name}={value}\n")
            f.write("\n")


if __name__ == "__main__":
    main()
