#!/usr/bin/env bash
# Makes the media test fixtures with sox (audio) and csvmidi (MIDI). The
# outputs are committed; run again only to change them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

# Streaming: 3.5 s of noise at 8 kHz, so the last one-second buffer is half full.
sox -R -n -r 8000 -b 16 -c 2 noise-stereo-16.wav synth 3.5 whitenoise gain -3
sox -R -n -r 8000 -b 24 -c 1 noise-mono-24.wav synth 2.25 whitenoise gain -3
sox -R -n -r 8000 -b 16 -c 1 noise-mono-short.wav synth 0.5 whitenoise gain -3
# Exactly three buffers.
sox -R -n -r 8000 -b 16 -c 1 noise-mono-3s.wav synth 3 whitenoise gain -3
# Seven frames.
sox -R -n -r 44100 -b 16 -c 1 seven.wav synth 0.000158730 sine 1000
# Two seconds: four beats at 120 bpm.
sox -R -n -r 8000 -b 16 -c 2 two-seconds.wav synth 2 sine 220 sine 330 gain -6
sox -R -n -r 8000 -b 16 -c 2 two-seconds.aiff synth 2 sine 220 sine 330 gain -6
sox -R -n -r 8000 -b 32 -e floating-point -c 1 float-mono.wav synth 0.25 sine 100

# WAV files with an ACID loop chunk: flags, root note, two unknowns, beats,
# meter denominator and numerator, tempo.
python3 - <<'PY'
import struct
def with_acid(src, dst, flags, root, beats, den, num, tempo):
    data = bytearray(open(src, 'rb').read())
    chunk = b'acid' + struct.pack('<I', 24) + struct.pack('<IHHfIHHf', flags, root, 0x8000, 0.0, beats, den, num, tempo)
    data += chunk
    struct.pack_into('<I', data, 4, len(data) - 8)
    open(dst, 'wb').write(data)
with_acid('two-seconds.wav', 'loop-3-4.wav', 0x02, 60, 8, 4, 3, 95.5)
with_acid('two-seconds.wav', 'loop-bad-bpm.wav', 0x02, 60, 8, 4, 4, 0.0)
PY

# MIDI files.
csvmidi - format0.mid <<'CSV'
0, 0, Header, 0, 1, 480
1, 0, Start_track
1, 0, Tempo, 500000
1, 0, Time_signature, 3, 2, 24, 8
1, 0, Note_on_c, 0, 60, 100
1, 480, Note_on_c, 0, 60, 0
1, 480, Control_c, 1, 7, 99
1, 960, Program_c, 2, 5
1, 960, Pitch_bend_c, 3, 8192
1, 4320, End_track
0, 0, End_of_file
CSV
csvmidi - two-tracks.mid <<'CSV'
0, 0, Header, 1, 2, 96
1, 0, Start_track
1, 0, Tempo, 500000
1, 0, Tempo, 400000
1, 0, Text_t, "tempo map"
1, 192, Tempo, 600000
1, 384, End_track
2, 0, Start_track
2, 0, Note_on_c, 9, 36, 127
2, 96, Note_off_c, 9, 36, 64
2, 768, End_track
0, 0, End_of_file
CSV
