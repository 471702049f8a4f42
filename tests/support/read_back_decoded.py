#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads suica-decode's CSV with Python's csv module and its JSON Lines with
the json module, and checks that both say the same of every record, field
for field, with the JSON keys of the types that the manual page gives.

    read_back_decoded.py CSV JSONL
"""
import csv
import json
import sys

COLUMNS = ["index", "date", "time", "terminal", "terminal_name", "process",
           "process_name", "cash", "entry", "exit", "amount", "balance",
           "serial", "region", "raw"]


def fail(what):
    sys.exit(f"read_back_decoded: {what}")


def same(row, record, where):
    def expect(column, value):
        if row[column] != value:
            fail(f"{where}: CSV {column} {row[column]!r}, JSON gives {value!r}")

    def text_or_empty(value):
        return "" if value is None else value

    for key, kind in [("index", int), ("balance", int), ("serial", int),
                      ("region", int), ("entry", str), ("exit", str),
                      ("raw", str), ("terminal", dict), ("process", dict)]:
        if type(record[key]) is not kind:
            fail(f"{where}: JSON {key} is not {kind.__name__}")
    for key in ["date", "time", "amount"]:
        if record[key] is not None and type(record[key]) is not (
                int if key == "amount" else str):
            fail(f"{where}: JSON {key} of the wrong type")
    if type(record["process"]["cash"]) is not bool:
        fail(f"{where}: JSON process.cash is not a boolean")
    if len(record["raw"]) != 32 or record["raw"] != record["raw"].lower():
        fail(f"{where}: JSON raw is not 32 lower-case hex digits")
    block = bytes.fromhex(record["raw"])

    expect("index", str(record["index"]))
    expect("date", text_or_empty(record["date"]))
    expect("time", text_or_empty(record["time"]))
    expect("terminal", f"0x{record['terminal']['code']:02X}")
    expect("terminal_name", text_or_empty(record["terminal"]["name"]))
    expect("process", f"0x{record['process']['code']:02X}")
    expect("process_name", text_or_empty(record["process"]["name"]))
    expect("cash", "true" if record["process"]["cash"] else "false")
    expect("entry", record["entry"])
    expect("exit", record["exit"])
    expect("amount", "" if record["amount"] is None else str(record["amount"]))
    expect("balance", str(record["balance"]))
    expect("serial", str(record["serial"]))
    expect("region", f"0x{record['region']:02X}")
    expect("raw", record["raw"])
    # The raw bytes say the same as the decoded fields.
    if record["terminal"]["code"] != block[0] or \
            record["process"]["code"] != block[1] & 0x7F or \
            record["balance"] != block[10] | block[11] << 8 or \
            record["serial"] != int.from_bytes(block[12:15], "big") or \
            record["entry"] != f"{block[6]:02X}-{block[7]:02X}" or \
            record["exit"] != f"{block[8]:02X}-{block[9]:02X}":
        fail(f"{where}: JSON fields differ from its raw bytes")


def main():
    csv_path, json_path = sys.argv[1:]
    with open(csv_path, newline="", encoding="utf-8") as f:
        reader = csv.DictReader(f, strict=True)
        if reader.fieldnames != COLUMNS:
            fail(f"CSV header {reader.fieldnames}")
        rows = list(reader)
    with open(json_path, encoding="utf-8") as f:
        records = [json.loads(line) for line in f]
    if len(rows) != len(records) or not rows:
        fail(f"{len(rows)} CSV rows, {len(records)} JSON lines")
    for number, (row, record) in enumerate(zip(rows, records), 1):
        same(row, record, f"record {number}")
    print(f"{len(rows)} records agree")


main()
