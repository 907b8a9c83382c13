"""Reads CSV files with Python's csv module and prints their rows as JSON (header row first).
With one file: its rows. With several: an object mapping each file name given to its rows."""
import csv
import json
import sys


def rows(path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        return list(csv.reader(f))


if len(sys.argv) == 2:
    json.dump(rows(sys.argv[1]), sys.stdout)
else:
    json.dump({path: rows(path) for path in sys.argv[1:]}, sys.stdout)
