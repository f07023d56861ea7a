/*
 * Registers the factories that turn mixing modules into panels, and implements the level meter's
 * panel. Each factory casts the module it is given to the class its panel needs and builds nothing
 * when the cast fails. The meter panel makes its rows once, in the constructor, one per channel of
 * the module's list 0. After that onIdle moves readings from the module's records into those rows,
 * with the row index and the record index always the same number.
 */
#include "gui/panels/mixing/AudioLevelMeterGUI.h"

#include "base/Translate.h"
#include "gui/ModuleWindow.h"
#include "gui/controls/Controls.h"
#include "gui/panels/MeterRow.h"
#include "gui/panels/mixing/MatrixGUI2.h"
#include "gui/panels/mixing/MatrixMixerGUI.h"
#include "gui/panels/mixing/MixerGUI.h"
#include "gui/timeline/WaveViewContained.h"
#include "modules/mixing/AudioLevelMeter.h"
#include "modules/mixing/Matrix2.h"
#include "modules/mixing/Mixer.h"
#include "modules/mixing/WaveViewer.h"

#include <wx/sizer.h>

namespace taviro {

void registerMixingPanels()
{
    registerMatrixMixerPanels();
    // These types share one panel class, which takes the grid size from the module and not from
    // the type name.
    for (const char* type : {"com.taviro.AudioMatrix", "com.taviro.AudioMatrix2S_8", "com.taviro.AudioMatrix2_16",
                             "com.taviro.AudioMatrix2S_16", "com.taviro.AudioMatrix2_32", "com.taviro.AudioMatrix2S_32",
                             "com.taviro.AudioMatrix2_64", "com.taviro.AudioMatrix2S_64", "com.taviro.MIDIMatrix",
                             "com.taviro.MIDIMatrix2_16", "com.taviro.MIDIMatrix2_32", "com.taviro.MIDIMatrix2_64"})
        registerModulePanel(type, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
            auto* matrix = dynamic_cast<Matrix2*>(m);
            return matrix ? new MatrixGUI2(matrix, w) : nullptr;
        });
    // The keys are prefix plus count, so "com.taviro.MonoMixer" and "8" register
    // "com.taviro.MonoMixer8"; a new size needs only another entry in the inner list.
    for (const char* prefix : {"com.taviro.MonoMixer", "com.taviro.StereoMixer", "com.taviro.MultiGain",
                               "com.taviro.MonoITUMixer"})
        for (const char* count : {"4", "8", "16", "24", "32"})
            registerModulePanel(std::string(prefix) + count, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
                auto* mixer = dynamic_cast<Mixer*>(m);
                return mixer ? new MixerGUI(mixer, w) : nullptr;
            });
    registerModulePanel("com.taviro.AudioLevelMeter", [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
        auto* meter = dynamic_cast<AudioLevelMeter*>(m);
        return meter ? new AudioLevelMeterGUI(meter, w) : nullptr;
    });
    for (const char* prefix : {"com.taviro.WaveViewer_", "com.taviro.BasicWaveViewer_"})
        for (const char* count : {"1", "2", "4", "6", "8", "10"})
            registerModulePanel(std::string(prefix) + count, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
                auto* viewer = dynamic_cast<WaveViewer*>(m);
                return viewer ? new WaveViewContained(w, viewer->provider(), viewer, nullptr, nullptr) : nullptr;
            });
}

AudioLevelMeterGUI::AudioLevelMeterGUI(AudioLevelMeter* module, wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      module_(module)
{
    applySkinBackground(this);
    prepareControlParent(this);
    // The count is read once, so the number of rows stays fixed for the life of the panel.
    const auto count = static_cast<unsigned>(module->getChannels(0).size());
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    for (unsigned i = 0; i < count; ++i) {
        rows_.push_back(std::make_unique<MeterRow>(this, wxString::FromUTF8(tr("Channel")) << " " << (i + 1), 4));
        columns->Add(rows_.back()->column(), 1, wxEXPAND | wxALIGN_BOTTOM | wxLEFT, 20);
    }
    // With no channels the grid still gets one column.
    auto* grid = new wxFlexGridSizer(1, static_cast<int>(count ? count : 1), 0, 0);
    grid->Add(columns, 1, wxALL, 5);
    auto* outer = new wxFlexGridSizer(1, 0, 0);
    outer->Add(grid);
    SetSizer(outer);
    outer->SetSizeHints(this);
    Fit();
}

// Defined here because the header only forward-declares MeterRow, and unique_ptr needs the
// complete type to delete it.
AudioLevelMeterGUI::~AudioLevelMeterGUI() = default;

void AudioLevelMeterGUI::onIdle(double elapsedMs)
{
    for (uint32_t i = 0; i < rows_.size(); ++i) {
        ChannelMeter* record = module_->meter(i);
        ChannelMeter::Reading taken;
        // A row without a fresh reading is still updated, with null, so it learns how much time
        // has passed.
        if (!record || !record->take(taken)) {
            rows_[i]->update(nullptr, elapsedMs);
            continue;
        }
        MeterReading r;
        r.maxLevel = taken.maxLevel;
        r.clipped = taken.clipped;
        r.hold = taken.hold;
        r.peakSample = taken.peakSample;
        rows_[i]->update(&r, elapsedMs);
    }
}

}  // namespace taviro
