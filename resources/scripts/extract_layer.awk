# Text extraction for the TAVRIN shell collector (run with awk -v mode=<mode> -f extract.awk).
# awk does the sums here because the phone's shell counts in 32 bits and these counters do not fit.
#
#   mode=netdev   /proc/net/dev      -> "NET_RX=<bytes>", "NET_TX=<bytes>" and "NET_STATE=<state>",
#                 loopback left out; -v state= passes the previous block's NET_STATE (see below)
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

# Network totals are sums of per-interface running totals, so that they never go backwards when
# an interface vanishes for a while. The state is "*" and then, per interface ever seen, its name,
# last rx and tx counters and its rx and tx shares of the total. A counter lower than its last
# value restarted from 0. An interface first seen after the first block adds only what it counts
# from then on: its lifetime bytes were not received during the run.
function load_state(text,    n, s, i, nm) {
  n = split(text, s, " ")
  started = (n >= 1 && s[1] == "*")
  for (i = 2; i + 4 <= n; i += 5) {
    nm = s[i]
    known[nm] = 1
    last_rx[nm] = num(s[i + 1]); last_tx[nm] = num(s[i + 2])
    acc_rx[nm] = num(s[i + 3]); acc_tx[nm] = num(s[i + 4])
  }
}

function count(nm, r, t) {
  if (nm in known) {
    acc_rx[nm] += (r >= last_rx[nm]) ? r - last_rx[nm] : r
    acc_tx[nm] += (t >= last_tx[nm]) ? t - last_tx[nm] : t
  } else {
    known[nm] = 1
    acc_rx[nm] = started ? 0 : r
    acc_tx[nm] = started ? 0 : t
  }
  last_rx[nm] = r; last_tx[nm] = t
}

BEGIN {
  rx = 0; tx = 0; jiffies = 0; max_rate = 0; cur_rate = -1; cur_pref = 99
  if (mode == "netdev") load_state(state)
}

mode == "netdev" {
  c = index($0, ":")
  if (c == 0) next
  name = substr($0, 1, c - 1)
  gsub(/[ \t]/, "", name)
  if (name == "lo" || name == "" || (name in seen)) next
  seen[name] = 1
  split(substr($0, c + 1), f, " ")
  count(name, num(f[1]), num(f[9]))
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
  if (mode == "netdev") {
    out = "*"
    for (nm in known) {
      rx += acc_rx[nm]; tx += acc_tx[nm]
      out = out sprintf(" %s %.0f %.0f %.0f %.0f", nm, last_rx[nm], last_tx[nm], acc_rx[nm], acc_tx[nm])
    }
    printf "NET_RX=%.0f\nNET_TX=%.0f\nNET_STATE=%s\n", rx, tx, out
  }
  else if (mode == "jiffies") { printf "%.0f\n", jiffies }
  else if (mode == "display") {
    if (cur_rate <= 0 && max_rate <= 0) exit 0
    if (cur_rate <= 0) cur_rate = max_rate
    if (max_rate < cur_rate) max_rate = cur_rate
    printf "%g %g\n", max_rate, cur_rate
  }
}
