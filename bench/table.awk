# Prints tab-separated rows, the first a header, as a table of aligned
# columns separated by " | ", with a rule under the header:
#   awk -F'\t' -f bench/table.awk
# The benchmarks' reports use it.
{ for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } if (NF > cols) cols = NF }
END {
  for (r = 1; r <= NR; r++) {
    line = ""
    for (i = 1; i <= cols; i++) line = line sprintf("%-" w[i] "s", cell[r, i]) (i < cols ? " | " : "")
    sub(/ +$/, "", line)
    print line
    if (r == 1) { sep = ""; for (i = 1; i <= cols; i++) { s = ""; for (k = 0; k < w[i]; k++) s = s "-"; sep = sep s (i < cols ? "-+-" : "") } print sep }
  }
}
