"""Reads a CSV file with Python's csv module and prints its rows as JSON (header row first)."""
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    rows = list(csv.reader(f))
json.dump(rows, sys.stdout)
