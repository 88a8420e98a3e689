#!/system/bin/sh
# TAVRIN shell collector. Runs in the phone's own shell (mksh on Android) and prints, once per
# interval, one block of KEY=value readings between the start and end markers:
#
#   ===TAVRIN_DATA_START===
#   TIMESTAMP=<ms since 1970>          CPU_STAT=<cpu lines of /proc/stat joined with |>
#   APP_PKG, APP_CPU_JIFFIES, APP_MEM  CPU_FREQS, CPU_MAX_FREQS (kHz, comma-separated)
#   MEM_INFO (kB lines joined with |)  BAT_CURRENT (as reported), BAT_VOLTAGE (mV), BAT_LEVEL (%),
#   BAT_TEMP (degC), BAT_PLUGGED (1/0) THERMAL_DATA (zone=reading joined with |)
#   GPU_USAGE (%), GPU_FREQ, *_VALID   BRIGHTNESS, BRIGHTNESS_MAX, DISPLAY_INFO (max cur WxH)
#   NET_RX, NET_TX (bytes so far)
#   ===TAVRIN_DATA_END===
#
# Usage: sh tavrin_collector.sh <interval seconds>
# Environment (for tests; unset on a phone):
#   TAVRIN_ROOT         folder that stands for "/" when reading /proc and /sys
#   TAVRIN_AWK_SCRIPT   the helper awk script (default: extract.awk beside this script)
#   TAVRIN_TARGET_FILE  file naming the watched package (default: tavrin_target_pkg.txt beside it)
#   TAVRIN_MAX_BLOCKS   stop after this many blocks (default 0: run until killed)
#
# mksh does 32-bit arithmetic, so counters that can pass 2^31 (jiffies, bytes) are summed by awk.

R=${TAVRIN_ROOT:-}
DIR=${0%/*}
[ "$DIR" = "$0" ] && DIR=.
AWK_SCRIPT=${TAVRIN_AWK_SCRIPT:-$DIR/extract.awk}
TARGET_FILE=${TAVRIN_TARGET_FILE:-$DIR/tavrin_target_pkg.txt}
MAX_BLOCKS=${TAVRIN_MAX_BLOCKS:-0}
case $MAX_BLOCKS in ''|*[!0-9]*) MAX_BLOCKS=0 ;; esac

INTERVAL=${1:-1}
case $INTERVAL in
  ''|*[!0-9.]*|*.*.*|.) INTERVAL=1 ;;
esac

CR=$(printf '\r')
HAVE_AWK=0
if [ -f "$AWK_SCRIPT" ] && command -v awk >/dev/null 2>&1; then
  HAVE_AWK=1
fi

# Joins the lines of a file with "|" into $JOINED (empty when unreadable).
join_file() {
  JOINED=
  [ -r "$1" ] || return 1
  while IFS= read -r _l || [ -n "$_l" ]; do
    JOINED="$JOINED${JOINED:+|}$_l"
  done < "$1"
  return 0
}

# First line of a file into $VAL, trimmed; empty when unreadable.
read_first() {
  VAL=
  [ -r "$1" ] || return 1
  IFS= read -r VAL < "$1" || [ -n "$VAL" ]
  VAL=${VAL%% }
  return 0
}

now_ms() {
  _t=$(date +%s%N 2>/dev/null)
  case $_t in
    ''|*[!0-9]*) _t= ;;
  esac
  if [ ${#_t} -ge 16 ]; then
    NOW_MS=${_t%??????}
  else
    NOW_MS=$(date +%s)000
  fi
}

cpu_stat() {
  CPU_STAT=
  [ -r "$R/proc/stat" ] || return
  while IFS= read -r _l; do
    case $_l in
      cpu*) CPU_STAT="$CPU_STAT${CPU_STAT:+|}$_l" ;;
      *) [ -n "$CPU_STAT" ] && break ;;
    esac
  done < "$R/proc/stat"
}

cpu_freqs() {
  CPU_FREQS=
  CPU_MAX_FREQS=
  _i=0
  while [ -d "$R/sys/devices/system/cpu/cpu$_i" ]; do
    _f="$R/sys/devices/system/cpu/cpu$_i/cpufreq"
    # A clock that cannot be read is 0, so every later core keeps its position.
    read_first "$_f/scaling_cur_freq" || read_first "$_f/cpuinfo_cur_freq"
    _cur=$VAL
    case $_cur in ''|*[!0-9]*) _cur=0 ;; esac
    read_first "$_f/cpuinfo_max_freq" || read_first "$_f/scaling_max_freq"
    _max=$VAL
    case $_max in ''|*[!0-9]*) _max=0 ;; esac
    if [ $_i -eq 0 ]; then
      CPU_FREQS=$_cur
      CPU_MAX_FREQS=$_max
    else
      CPU_FREQS="$CPU_FREQS,$_cur"
      CPU_MAX_FREQS="$CPU_MAX_FREQS,$_max"
    fi
    _i=$((_i + 1))
  done
}

mem_info() {
  MEM_INFO=
  [ -r "$R/proc/meminfo" ] || return
  while IFS= read -r _l; do
    case $_l in
      MemTotal:*|MemAvailable:*|SwapTotal:*|SwapFree:*) MEM_INFO="$MEM_INFO${MEM_INFO:+|}$_l" ;;
    esac
  done < "$R/proc/meminfo"
}

battery() {
  _b=
  for _d in "$R/sys/class/power_supply/battery" "$R/sys/class/power_supply/Battery" \
            "$R"/sys/class/power_supply/*; do
    if [ -r "$_d/capacity" ] && [ -r "$_d/voltage_now" ]; then _b=$_d; break; fi
  done
  BAT_CURRENT=; BAT_VOLTAGE=; BAT_LEVEL=; BAT_TEMP=; BAT_PLUGGED=0
  [ -n "$_b" ] || return
  read_first "$_b/current_now" && BAT_CURRENT=$VAL
  read_first "$_b/capacity" && BAT_LEVEL=$VAL
  # voltage_now is in microvolts; the stream carries millivolts.
  if read_first "$_b/voltage_now"; then
    case $VAL in
      ''|*[!0-9]*) ;;
      ?????*) BAT_VOLTAGE=$((VAL / 1000)) ;;
      *) BAT_VOLTAGE=$VAL ;;
    esac
  fi
  # temp is in tenths of a degree.
  if read_first "$_b/temp"; then
    _s=
    case $VAL in -*) _s=-; VAL=${VAL#-} ;; esac
    case $VAL in
      ''|*[!0-9]*) ;;
      *) BAT_TEMP=$_s$((VAL / 10)).$((VAL % 10)) ;;
    esac
  fi
  if read_first "$_b/status"; then
    case $VAL in Charging|Full) BAT_PLUGGED=1 ;; esac
  fi
  for _s in ac usb wireless dock; do
    if read_first "$R/sys/class/power_supply/$_s/online" && [ "$VAL" = 1 ]; then BAT_PLUGGED=1; fi
  done
}

thermal() {
  THERMAL_DATA=
  for _z in "$R"/sys/class/thermal/thermal_zone*; do
    [ -r "$_z/temp" ] || continue
    read_first "$_z/type" || continue
    _n=$VAL
    read_first "$_z/temp" || continue
    case $VAL in ''|*[!0-9-]*) continue ;; esac
    THERMAL_DATA="$THERMAL_DATA${THERMAL_DATA:+|}$_n=$VAL"
  done
}

gpu() {
  GPU_USAGE=0; GPU_USAGE_VALID=0; GPU_FREQ=0; GPU_FREQ_VALID=0
  _k="$R/sys/class/kgsl/kgsl-3d0"
  if read_first "$_k/gpu_busy_percentage"; then
    _v=${VAL%%[!0-9]*}
    [ -n "$_v" ] && { GPU_USAGE=$_v; GPU_USAGE_VALID=1; }
  elif read_first "$R/sys/kernel/gpu/gpu_busy"; then
    _v=${VAL%%[!0-9]*}
    [ -n "$_v" ] && { GPU_USAGE=$_v; GPU_USAGE_VALID=1; }
  fi
  # Clocks: kgsl and devfreq report hertz, Mali's gpu_clock megahertz; the reader scales hertz.
  if read_first "$_k/gpuclk" || read_first "$_k/devfreq/cur_freq" \
      || read_first "$R/sys/kernel/gpu/gpu_clock"; then
    _v=${VAL%%[!0-9]*}
    [ -n "$_v" ] && { GPU_FREQ=$_v; GPU_FREQ_VALID=1; }
  fi
}

brightness() {
  BRIGHTNESS=; BRIGHTNESS_MAX=
  # The backlight's own pair shares one scale; the settings value has no maximum beside it.
  for _d in "$R"/sys/class/backlight/*; do
    if read_first "$_d/brightness" && [ -n "$VAL" ]; then
      BRIGHTNESS=$VAL
      read_first "$_d/max_brightness" && BRIGHTNESS_MAX=$VAL
      return
    fi
  done
  BRIGHTNESS=$(settings get system screen_brightness 2>/dev/null)
  case $BRIGHTNESS in ''|*[!0-9]*) BRIGHTNESS= ;; esac
}

display_info() {
  _res=
  _size=$(wm size 2>/dev/null)
  _old_ifs=$IFS
  IFS='
'
  for _l in $_size; do
    _l=${_l%"$CR"}
    case $_l in
      *"Override size:"*) _res=${_l##*: } ;;
      *"Physical size:"*) [ -z "$_res" ] && _res=${_l##*: } ;;
    esac
  done
  IFS=$_old_ifs
  _rates=
  if [ $HAVE_AWK = 1 ]; then
    _rates=$(dumpsys display 2>/dev/null | awk -v mode=display -f "$AWK_SCRIPT")
  fi
  [ -n "$_rates" ] || _rates="60 60"
  DISPLAY_INFO="$_rates $_res"
}

target_package() {
  APP_PKG=
  if read_first "$TARGET_FILE"; then
    APP_PKG=$VAL
  fi
  case $APP_PKG in *[!A-Za-z0-9_.]*) APP_PKG= ;; esac
  if [ -z "$APP_PKG" ]; then
    # No target: follow the app in the foreground.
    _w=$(dumpsys window 2>/dev/null | grep -E 'mCurrentFocus|mFocusedApp' | head -n 1)
    _w=${_w#* u0 }
    _w=${_w%%/*}
    case $_w in ''|*[!A-Za-z0-9_.]*) ;; *) APP_PKG=$_w ;; esac
  fi
}

app_readings() {
  APP_CPU_JIFFIES=0
  APP_MEM=
  [ -n "$APP_PKG" ] || return
  _pids=$(pidof "$APP_PKG" 2>/dev/null)
  if [ -n "$_pids" ] && [ $HAVE_AWK = 1 ]; then
    _files=
    for _p in $_pids; do
      case $_p in *[!0-9]*) continue ;; esac
      [ -r "$R/proc/$_p/stat" ] && _files="$_files $R/proc/$_p/stat"
    done
    # shellcheck disable=SC2086
    [ -n "$_files" ] && APP_CPU_JIFFIES=$(awk -v mode=jiffies -f "$AWK_SCRIPT" $_files)
  fi
  _m=$(dumpsys meminfo "$APP_PKG" 2>/dev/null)
  _old_ifs=$IFS
  IFS='
'
  for _l in $_m; do
    case $_l in
      *"TOTAL PSS"*|*"No process"*) APP_MEM="$APP_MEM${APP_MEM:+|}$_l" ;;
    esac
  done
  IFS=$_old_ifs
}

# The byte totals come from per-interface running totals that awk keeps in NET_STATE from one
# block to the next: an interface that vanishes (rmnet does) keeps its share of the total, so the
# sum never drops and its return adds no lifetime count at once. A read that fails repeats the
# previous totals.
NET_LINE=
NET_STATE=
network() {
  [ $HAVE_AWK = 1 ] && [ -r "$R/proc/net/dev" ] || return
  _out=$(awk -v mode=netdev -v state="$NET_STATE" -f "$AWK_SCRIPT" "$R/proc/net/dev" 2>/dev/null)
  _rx=; _tx=; _st=
  _old_ifs=$IFS
  IFS='
'
  for _l in $_out; do
    case $_l in
      NET_RX=*) _rx=$_l ;;
      NET_TX=*) _tx=$_l ;;
      NET_STATE=*) _st=${_l#NET_STATE=} ;;
    esac
  done
  IFS=$_old_ifs
  if [ -n "$_rx" ] && [ -n "$_tx" ] && [ -n "$_st" ]; then
    NET_LINE="$_rx
$_tx"
    NET_STATE=$_st
  fi
}

blocks=0
display_every=10
while :; do
  if [ $((blocks % display_every)) -eq 0 ]; then
    display_info
  fi
  now_ms
  target_package
  cpu_stat
  cpu_freqs
  mem_info
  battery
  thermal
  gpu
  brightness
  app_readings
  network
  echo "===TAVRIN_DATA_START==="
  echo "TIMESTAMP=$NOW_MS"
  echo "CPU_STAT=$CPU_STAT"
  echo "APP_PKG=$APP_PKG"
  echo "APP_CPU_JIFFIES=$APP_CPU_JIFFIES"
  echo "CPU_FREQS=$CPU_FREQS"
  echo "CPU_MAX_FREQS=$CPU_MAX_FREQS"
  echo "MEM_INFO=$MEM_INFO"
  echo "BAT_CURRENT=$BAT_CURRENT"
  echo "BAT_VOLTAGE=$BAT_VOLTAGE"
  echo "BAT_LEVEL=$BAT_LEVEL"
  echo "BAT_TEMP=$BAT_TEMP"
  echo "BAT_PLUGGED=$BAT_PLUGGED"
  echo "THERMAL_DATA=$THERMAL_DATA"
  echo "GPU_USAGE=$GPU_USAGE"
  echo "GPU_USAGE_VALID=$GPU_USAGE_VALID"
  echo "GPU_FREQ=$GPU_FREQ"
  echo "GPU_FREQ_VALID=$GPU_FREQ_VALID"
  echo "BRIGHTNESS=$BRIGHTNESS"
  [ -n "$BRIGHTNESS_MAX" ] && echo "BRIGHTNESS_MAX=$BRIGHTNESS_MAX"
  echo "DISPLAY_INFO=$DISPLAY_INFO"
  echo "APP_MEM=$APP_MEM"
  [ -n "$NET_LINE" ] && echo "$NET_LINE"
  echo "===TAVRIN_DATA_END==="
  blocks=$((blocks + 1))
  if [ "$MAX_BLOCKS" -gt 0 ] && [ $blocks -ge "$MAX_BLOCKS" ]; then
    break
  fi
  sleep "$INTERVAL"
done
