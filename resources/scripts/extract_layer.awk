# Text extraction for the TAVRIN shell collector (run with awk -v mode=<mode> -f extract.awk).
# awk does the sums here because the phone's shell counts in 32 bits and these counters do not fit.
#
#   mode=netdev   /proc/net/dev      -> "NET_RX=<bytes>" and "NET_TX=<bytes>", loopback left out
#   mode=jiffies  /proc/<pid>/stat.. -> utime + stime summed over every file given (one number)
#   mode=display  dumpsys display    -> "<max refresh> <current refresh>" in Hz, nothing if unknown

function num(s) { return s + 0 }

function rate_after(line, key,    i, rest) {
  i = index(line, key)
  if (i == 0) return -1
  rest = substr(line, i + length(key))
  if (match(rest, /^[0-9]+(\.[0-9]+)?/) == 0) return -1
  return num(substr(rest, 1, RLENGTH))
}

function all_rates(line, key,    i, rest, v) {
  rest = line
  while ((i = index(rest, key)) > 0) {
    rest = substr(rest, i + length(key))
    if (match(rest, /^[0-9]+(\.[0-9]+)?/)) {
      v = num(substr(rest, 1, RLENGTH))
      if (v > max_rate) max_rate = v
    }
  }
}

BEGIN { rx = 0; tx = 0; jiffies = 0; max_rate = 0; cur_rate = -1; cur_pref = 99 }

mode == "netdev" {
  c = index($0, ":")
  if (c == 0) next
  name = substr($0, 1, c - 1)
  gsub(/[ \t]/, "", name)
  if (name == "lo") next
  split(substr($0, c + 1), f, " ")
  rx += num(f[1])
  tx += num(f[9])
  next
}

mode == "jiffies" {
  # The command name in parentheses may hold blanks; count fields after its closing ")".
  c = 0
  for (i = length($0); i > 0; i--) if (substr($0, i, 1) == ")") { c = i; break }
  if (c == 0) next
  n = split(substr($0, c + 1), f, " ")
  # f[1] is the state (field 3); utime and stime are fields 14 and 15.
  if (n >= 13) jiffies += num(f[12]) + num(f[13])
  next
}

mode == "display" {
  all_rates($0, "fps=")
  all_rates($0, "refreshRate=")
  all_rates($0, "peakRefreshRate ")
  # Preference for the current rate: the render rate, then the active mode's rate.
  if (cur_pref > 1 && (v = rate_after($0, "renderFrameRate ")) > 0) { cur_rate = v; cur_pref = 1 }
  if (cur_pref > 2 && index($0, "mActiveSfDisplayMode") && (v = rate_after($0, "refreshRate=")) > 0) {
    cur_rate = v; cur_pref = 2
  }
  if (cur_pref > 3 && (v = rate_after($0, "mRefreshRate=")) > 0) { cur_rate = v; cur_pref = 3 }
  if (cur_pref > 4 && (v = rate_after($0, "refreshRate ")) > 0) { cur_rate = v; cur_pref = 4 }
  next
}

END {
  if (mode == "netdev") { printf "NET_RX=%.0f\nNET_TX=%.0f\n", rx, tx }
  else if (mode == "jiffies") { printf "%.0f\n", jiffies }
  else if (mode == "display") {
    if (cur_rate <= 0 && max_rate <= 0) exit 0
    if (cur_rate <= 0) cur_rate = max_rate
    if (max_rate < cur_rate) max_rate = cur_rate
    printf "%g %g\n", max_rate, cur_rate
  }
}
