#include "gui/panels/MeterRow.h"

#include "gui/controls/Controls.h"
#include "gui/controls/PeakMeter.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace taviro {

namespace {

constexpr double clipFlashMs = 500.0;

// Single-precision equality; a NaN is never a change.
bool changed(float value, float last) { return !std::isnan(value) && value != last; }

}  // namespace

wxString holdText(float hold)
{
    if (!(hold > 0.000001f))
        return "-oo";
    char text[32];
    std::snprintf(text, sizeof text, "%+3.1f", 20.0 * std::log10(static_cast<double>(hold)));
    return text;
}

wxString sampleText(float value, int decimals)
{
    if (value == std::numeric_limits<float>::lowest())
        return "-oo  ";
    if (value == std::numeric_limits<float>::max())
        return "+oo  ";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
    return text;
}

MeterRow::MeterRow(wxWindow* parent, const wxString& label, int valueDecimals) : valueDecimals_(valueDecimals)
{
    clipLight_ = new LED2(parent, wxID_ANY, *wxRED, wxSize(12, 12));
    meter_ = new PeakMeter(parent, peakOnImagePath(), peakOffImagePath());
    dbText_ = new StaticText(parent, wxID_ANY, "-oo");
    label_ = new StaticText(parent, wxID_ANY, label);
    valueText_ = new StaticText(parent, wxID_ANY, "-");
    column_ = new wxBoxSizer(wxVERTICAL);
    column_->Add(label_, 0, wxEXPAND);
    column_->Add(valueText_, 0, wxEXPAND);
    column_->Add(dbText_, 0, wxEXPAND);
    column_->Add(clipLight_, 0, wxLEFT);
    column_->Add(meter_, 0, wxEXPAND | wxLEFT);
}

void MeterRow::update(const MeterReading* r, double elapsedMs)
{
    if (!r)
        return;
    if (r->clipped)
        clipLight_->flash(clipFlashMs);
    clipLight_->tick(elapsedMs);
    if (changed(r->maxLevel, meter_->level)) {
        meter_->level = r->maxLevel;
        meter_->holdLevel = r->hold;
        meter_->Refresh(false);
    }
    if (changed(r->hold, lastHold_)) {
        dbText_->SetLabel(holdText(r->hold));
        lastHold_ = r->hold;
    }
    if (changed(r->peakSample, lastValue_)) {
        valueText_->SetLabel(sampleText(r->peakSample, valueDecimals_));
        lastValue_ = r->peakSample;
    }
}

}  // namespace taviro
