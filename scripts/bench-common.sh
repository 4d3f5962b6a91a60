# What the benchmarks of the server modules share, sourced by
# apache/bench.sh and nginx/bench.sh.

# compare DIGITS LABEL_A A LABEL_B B: prints the two figures under their
# labels, aligned, then their ratio A / B with DIGITS decimals.
compare() {
  local width=$(( ${#2} > ${#4} ? ${#2} : ${#4} ))
  printf '%-*s %s\n' "$width" "$2" "$3" "$width" "$4" "$5"
  python3 -c "print('ratio: %.${1}f' % ($3 / $5))"
}
