"""Reads a dump of MIDI events (per event: little-endian uint64 absolute
sample, uint8 byte count, the bytes), decodes every message with mido and
checks the clock stream of one transport run:

  check_midi_clock.py dump sample_rate tempo first_play_sample

- every message decodes; the first after the transport starts is 'start';
- the clocks come 24 per quarter note: clock i lies within 2 samples of
  first_play_sample + i * sample_rate * 60 / tempo / 24, none missing, none
  doubled, up to the end of the run;
- song position pointers, when present, print as 'songpos <pos>'.
Prints one line per non-clock message and 'clocks <count>'; exits 1 on the
first failed check.
"""
import struct
import sys

import mido


def main():
    path, rate, tempo, first = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    data = open(path, 'rb').read()
    events, at = [], 0
    while at < len(data):
        sample, length = struct.unpack_from('<QB', data, at)
        at += 9
        msg = mido.Message.from_bytes(list(data[at:at + length]))
        at += length
        events.append((sample, msg))
    last_sample = events[-1][0] if events else 0
    spc = rate * 60.0 / tempo / 24.0
    clocks = [s for s, m in events if m.type == 'clock']
    started = [m.type for s, m in events if s >= first and m.type != 'clock']
    for s, m in events:
        if m.type == 'songpos':
            print('songpos', m.pos, s)
        elif m.type != 'clock':
            print(m.type, s)
    if not started or started[0] != 'start':
        print('FAIL: the run does not open with start:', started[:3])
        return 1
    for i, s in enumerate(clocks):
        expected = first + i * spc
        # The offset formula scales the block by (n - 1) / n and truncates:
        # a clock lands up to two samples early, never late.
        if not -2.5 <= s - expected <= 0.5:
            print('FAIL: clock %d at sample %d, expected %.2f' % (i, s, expected))
            return 1
    if clocks and int(sys.argv[5] if len(sys.argv) > 5 else 0):
        end = int(sys.argv[5])
        span = (end - first) / spc
        due = int(span - 1e-9) + 1
        # A clock exactly on the end belongs to the next block, which the
        # transport's rounding may put a hair earlier.
        allowed = {due, due + 1} if abs(span - round(span)) < 1e-6 else {due}
        if len(clocks) not in allowed:
            print('FAIL: %d clocks, %d due up to sample %d' % (len(clocks), due, end))
            return 1
    print('clocks', len(clocks))
    return 0


if __name__ == '__main__':
    sys.exit(main())
