#!/usr/bin/env python3
"""Instructions per call of the functions a callgrind profile names.

Usage: ir_per_call.py CALLGRIND_OUT FUNCTION_SUBSTRING...

Sums, over every call site, the calls to each function whose name contains
the substring and the instructions those calls cost (inclusive), and prints
their quotient. Instruction counts do not depend on the machine's load.
"""
import re
import sys


def per_call(path, wanted):
    """{substring: (calls, inclusive instructions)} over every call site."""
    names = {}
    calls = {w: 0 for w in wanted}
    cost = {w: 0 for w in wanted}
    target = None
    pending_calls = 0
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"(c?)fn=(?:\((\d+)\))? ?(.*)", line)
            if m:
                name = m.group(3).strip()
                if m.group(2):
                    if name:
                        names[m.group(2)] = name
                    name = names.get(m.group(2), "")
                if m.group(1):
                    target = name
                continue
            m = re.match(r"calls=(\d+)", line)
            if m:
                pending_calls = int(m.group(1))
                continue
            if pending_calls and target is not None:
                parts = line.split()
                for w in wanted:
                    if w in target:
                        calls[w] += pending_calls
                        cost[w] += int(parts[1]) if len(parts) > 1 else 0
                pending_calls = 0
                target = None
    return {w: (calls[w], cost[w]) for w in wanted}


def main():
    path, wanted = sys.argv[1], sys.argv[2:]
    counts = per_call(path, wanted)
    calls = {w: counts[w][0] for w in wanted}
    cost = {w: counts[w][1] for w in wanted}
    for w in wanted:
        per = cost[w] / calls[w] if calls[w] else 0
        print(f"{per:12.0f} Ir/call  {calls[w]:9d} calls  {w}")


if __name__ == "__main__":
    main()
