#pragma once
// One column of a level display: label, loudest sample, held peak in
// decibels, clip light and peak meter. The owner feeds it what it took
// from the audio thread's published record on each GUI idle tick; texts
// are set and the meter repainted only when their value changed. GUI
// thread only.
#include <wx/sizer.h>
#include <wx/string.h>

class wxWindow;

namespace taviro {

class LED2;
class PeakMeter;
class StaticText;

struct MeterReading {
    float maxLevel = 0.0f;  // level maximum since the previous take
    bool clipped = false;
    float hold = 0.0f;
    float peakSample = 0.0f;  // signed
};

class MeterRow {
public:
    // Builds the controls as children of parent and puts them in a
    // vertical box; valueDecimals is the precision of the sample text.
    MeterRow(wxWindow* parent, const wxString& label, int valueDecimals);

    // A tick with a new record (reading set) or without one (null), and
    // the time since the tick before (the clock's, where that is more).
    // Without records the row stays as it was for a few blocks' time, then
    // falls as under silence: the level halves every 0.1 s, and hold and
    // clip light go once a hold's second passed (a host that stops sending
    // blocks leaves no reading standing, whatever its idle's pace).
    void update(const MeterReading* reading, double elapsedMs);

    wxBoxSizer* column() const { return column_; }
    LED2* clipLight() const { return clipLight_; }
    PeakMeter* meter() const { return meter_; }
    StaticText* dbText() const { return dbText_; }
    StaticText* label() const { return label_; }
    StaticText* valueText() const { return valueText_; }

private:
    void fallWithoutRecord(double elapsedMs);

    LED2* clipLight_ = nullptr;
    PeakMeter* meter_ = nullptr;
    StaticText* dbText_ = nullptr;
    StaticText* label_ = nullptr;
    StaticText* valueText_ = nullptr;
    wxBoxSizer* column_ = nullptr;
    float lastValue_ = 0.0f;
    float lastHold_ = 0.0f;
    int valueDecimals_;
    double msWithoutRecord_ = 0.0;
    double lastTickSeconds_ = 0.0;
};

// The decibel text of a held peak ("-oo" at or below 0.000001) and the
// text of a sample value with the given decimals ("-oo  " and "+oo  " for
// the extreme finite values).
wxString holdText(float hold);
wxString sampleText(float value, int decimals);

}  // namespace taviro
