"""Expected local times and formatted texts for the CWinTime tests, from Python's datetime.

Usage: TZ=<zone> LC_ALL=C python3 expected_times.py <seconds since 1970>...
One line per instant, fields separated by "|":
  seconds | UTC: Y M D h m s weekday(0=Sunday) yday(0-based) | local: the same |
  local text | UTC text | local wall time back to seconds, or "ambiguous"
The texts are FORMAT (below) as CWinTime.Format writes it.
"""
import sys
import time
from datetime import datetime, timezone

time.tzset()


def fields(d):
    weekday = (d.weekday() + 1) % 7  # Python counts from Monday
    return f"{d.year} {d.month} {d.day} {d.hour} {d.minute} {d.second} {weekday} {d.timetuple().tm_yday - 1}"


def text(d):
    # CWinTime's "%A %a %B %b %d %m %Y %y %H %M %S %% %#c"; %d has no padding.
    head = d.strftime("%A %a %B %b ") + str(d.day) + d.strftime(" %m %Y %y %H %M %S % ")
    long_form = f"{d.strftime('%A')}, {d.strftime('%B')}{d.day}, {d.year:04d}, {d.strftime('%H:%M:%S')}  "
    return head + long_form


for arg in sys.argv[1:]:
    seconds = int(arg)
    utc = datetime.fromtimestamp(seconds, timezone.utc)
    local = datetime.fromtimestamp(seconds)
    wall = local.replace(fold=0)
    back0 = int(wall.timestamp())
    back1 = int(wall.replace(fold=1).timestamp())
    back = str(back0) if back0 == back1 else "ambiguous"
    print("|".join([arg, fields(utc), fields(local), text(local), text(utc), back]))
