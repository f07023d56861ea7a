#!/usr/bin/env bash
# Makes the MIDI file player's fixtures with csvmidi. The outputs are
# committed; run again only to change them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

# Two bars of 4/4 at 120 bpm: a conductor track, a note track on channel 1
# and a track on channel 2 with controllers, a program change, pitch bend,
# key and channel pressure, and notes ending at the file's end.
csvmidi - player.mid <<'CSV'
0, 0, Header, 1, 3, 480
1, 0, Start_track
1, 0, Tempo, 500000
1, 0, Time_signature, 4, 2, 24, 8
1, 3840, End_track
2, 0, Start_track
2, 0, Note_on_c, 0, 60, 100
2, 240, Note_off_c, 0, 60, 0
2, 240, Note_on_c, 0, 62, 90
2, 480, Note_on_c, 0, 62, 0
2, 1000, Note_on_c, 0, 64, 80
2, 1900, Note_off_c, 0, 64, 64
2, 1920, Note_on_c, 0, 65, 70
2, 3839, Note_on_c, 0, 65, 0
2, 3840, End_track
3, 0, Start_track
3, 0, Program_c, 1, 5
3, 0, Control_c, 1, 7, 99
3, 120, Note_on_c, 1, 48, 110
3, 777, Pitch_bend_c, 1, 1000
3, 1234, Poly_aftertouch_c, 1, 48, 20
3, 2000, Channel_aftertouch_c, 1, 33
3, 2400, Control_c, 1, 64, 127
3, 3000, Note_on_c, 1, 50, 100
3, 3840, Note_off_c, 1, 48, 0
3, 3840, Note_off_c, 1, 50, 0
3, 3840, End_track
0, 0, End_of_file
CSV

# Forty tracks of one note each: more than a 32-track player has outputs.
{
    echo "0, 0, Header, 1, 40, 96"
    for t in $(seq 1 40); do
        echo "$t, 0, Start_track"
        echo "$t, 0, Note_on_c, 0, $((20 + t)), 100"
        echo "$t, 96, Note_off_c, 0, $((20 + t)), 0"
        echo "$t, 96, End_track"
    done
    echo "0, 0, End_of_file"
} | csvmidi - forty-tracks.mid
