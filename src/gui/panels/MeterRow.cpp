#include "gui/panels/MeterRow.h"

#include "gui/controls/Controls.h"
#include "gui/controls/PeakMeter.h"
#include "platform/hosttime/HostTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace taviro {

namespace {

constexpr double clipFlashMs = 500.0;
// How long a row keeps its reading without new records (blocks come at
// most this far apart in a running stream), and the meter's own ballistics
// from then on: the level halves every 100 ms, the hold lasts a second.
constexpr double keptWithoutRecordMs = 250.0;
constexpr double halvingMs = 100.0;
constexpr double holdMs = 1000.0;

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

void MeterRow::fallWithoutRecord(double elapsedMs)
{
    const double before = msWithoutRecord_;
    msWithoutRecord_ += elapsedMs > 0.0 ? std::min(elapsedMs, holdMs) : 0.0;
    if (msWithoutRecord_ <= keptWithoutRecordMs)
        return;
    const bool rest = msWithoutRecord_ > holdMs;
    const double fallingMs = msWithoutRecord_ - std::max(before, keptWithoutRecordMs);
    if (meter_->level > 0.0f || (rest && meter_->holdLevel != 0.0f)) {
        meter_->level = rest ? 0.0f : static_cast<float>(meter_->level * std::exp2(-fallingMs / halvingMs));
        if (rest)
            meter_->holdLevel = 0.0f;
        meter_->Refresh(false);
    }
    if (!rest)
        return;
    if (lastHold_ != 0.0f) {
        dbText_->SetLabel(holdText(0.0f));
        lastHold_ = 0.0f;
    }
    if (lastValue_ != 0.0f) {
        valueText_->SetLabel(sampleText(0.0f, valueDecimals_));
        lastValue_ = 0.0f;
    }
    if (clipLight_->isLit()) {
        clipLight_->setLit(false);
        clipLight_->tick(0.0);
    }
}

void MeterRow::update(const MeterReading* r, double elapsedMs)
{
    // The idle's own count of time stops at its interval for each pass: a
    // host that idles slower than that would slow the fall down. The
    // clock's time since the last tick counts where it is more.
    const double now = hostTimeSeconds();
    if (lastTickSeconds_ > 0.0 && now > lastTickSeconds_)
        elapsedMs = std::max(elapsedMs, (now - lastTickSeconds_) * 1000.0);
    lastTickSeconds_ = now;
    if (!r) {
        fallWithoutRecord(elapsedMs);
        return;
    }
    msWithoutRecord_ = 0.0;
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
