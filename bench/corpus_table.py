#!/usr/bin/env python3
"""The corpus table: the plug-in against nghttp2 per call.

Usage: corpus_table.py CALLGRIND_OUT FIGURES

CALLGRIND_OUT is a callgrind profile of one tambex_corpus_bench round,
FIGURES the output of a timed run (calls, median ns per call, bytes per
connection). Prints a Markdown table: instructions per call and time per
call, each with the plug-in's figure over nghttp2's.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ir_per_call import per_call  # noqa: E402

# Row label, the plug-in's kinds of call, nghttp2's kinds of call.
ROWS = [
    ("compress, first request (the offer)", ["compress_offer"], ["deflate_first"]),
    ("compress, later request", ["compress_later"], ["deflate_later"]),
    ("compress, average", ["compress_offer", "compress_later"],
     ["deflate_first", "deflate_later"]),
    ("parse, answer to the offer", ["parse_answer_to_offer"], ["inflate_first"]),
    ("parse, later dictionary", ["parse_later_dictionary"], ["inflate_later"]),
    ("parse, average (every response)",
     ["parse_answer_to_offer", "parse_later_dictionary", "parse_later_plain"],
     ["inflate_first", "inflate_later"]),
    ("connection stop", ["stop"], []),
    ("server library decode, average (views, as the C interface)",
     ["server_decode"], ["inflate_first", "inflate_later"]),
    ("server library decode, average (C++ interface)", ["server_decode_cpp"],
     ["inflate_first", "inflate_later"]),
    ("server library encode, average (views, as the C interface)",
     ["server_encode"], ["deflate_first", "deflate_later"]),
    ("server library encode, average (C++ interface)", ["server_encode_cpp"],
     ["deflate_first", "deflate_later"]),
]
# The out-of-line function each kind of call goes through.
FUNCTIONS = {
    "compress_offer": "CorpusCompressOffer",
    "compress_later": "CorpusCompressLater",
    "parse_answer_to_offer": "CorpusParseAnswerToOffer",
    "parse_later_dictionary": "CorpusParseLaterDictionary",
    "parse_later_plain": "CorpusParseLaterPlain",
    "stop": "CorpusStop",
    "server_decode": "CorpusServerDecodeViews",
    "server_encode": "CorpusServerEncodeViews",
    "server_decode_cpp": "CorpusServerDecodeCpp",
    "server_encode_cpp": "CorpusServerEncodeCpp",
    "deflate_first": "CorpusDeflateFirst",
    "deflate_later": "CorpusDeflateLater",
    "inflate_first": "CorpusInflateFirst",
    "inflate_later": "CorpusInflateLater",
}
HPACK_NAME = {"deflate": "deflate", "inflate": "inflate"}


def read_figures(path):
    calls, ns, memory, info = {}, {}, {}, {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "calls":
                calls[parts[1]] = int(parts[2])
            elif parts[0] == "ns":
                ns[parts[1]] = float(parts[2])
            elif parts[0] == "bytes_per_connection":
                memory[parts[1]] = float(parts[2])
            else:
                info[parts[0]] = parts[1]
    return calls, ns, memory, info


def fmt(n):
    return f"{n:,.0f}"


def main():
    profile, figures = sys.argv[1], sys.argv[2]
    ir = per_call(profile, list(FUNCTIONS.values()))
    calls, ns, memory, info = read_figures(figures)

    def mean_ir(kinds):
        n = sum(ir[FUNCTIONS[k]][0] for k in kinds)
        return sum(ir[FUNCTIONS[k]][1] for k in kinds) / n if n else 0

    def mean_ns(kinds):
        n = sum(calls[k] for k in kinds)
        return sum(ns[k] * calls[k] for k in kinds) / n if n else 0

    print(f"Corpus: {info.get('requests')} requests on {info.get('connections')} "
          f"connections, server library with Policy::{info.get('policy').title()}()")
    print()
    print("| per call | libtambex Ir | nghttp2 Ir | ratio | libtambex ns | nghttp2 ns | ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for label, ours, theirs in ROWS:
        a_ir, a_ns = mean_ir(ours), mean_ns(ours)
        if theirs:
            b_ir, b_ns = mean_ir(theirs), mean_ns(theirs)
            what = theirs[0].split("_")[0]
            print(f"| {label} | {fmt(a_ir)} | {what} {fmt(b_ir)} | {a_ir / b_ir:.2f} "
                  f"| {fmt(a_ns)} | {fmt(b_ns)} | {a_ns / b_ns:.2f} |")
        else:
            print(f"| {label} | {fmt(a_ir)} | | | {fmt(a_ns)} | | |")
    a, b = memory["tambex"], memory["deflater"]
    print(f"| memory per connection after the stories | {fmt(a)} B | deflater {fmt(b)} B "
          f"| {a / b:.2f} | | | |")
    a, b = memory["server"], memory["inflater"]
    print(f"| server library memory per connection after the stories | {fmt(a)} B "
          f"| inflater {fmt(b)} B | {a / b:.2f} | | | |")


if __name__ == "__main__":
    main()
