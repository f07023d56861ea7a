/*
 * Registers one wave view factory under twelve type ids, two prefixes times six suffixes, so they
 * all open the same kind of panel.
 */
#include "gui/panels/buffers/BufferPanels.h"

#include "gui/ModuleWindow.h"
#include "gui/timeline/WaveViewContained.h"
#include "modules/buffers/BasicAudioBuffer2.h"

#include <string>

namespace taviro {

void registerBufferPanels()
{
    for (const char* prefix : {"com.taviro.BasicAudioBuffer2_", "com.taviro.BasicAudioBuffer2Ex_"})
        for (const char* count : {"1", "2", "4", "6", "8", "10"})
            registerModulePanel(std::string(prefix) + count, [](Modlet* m, GUIContainer* w) -> ContainedGUI* {
                auto* buffer = dynamic_cast<BasicAudioBuffer2*>(m);
                // A module of another class gets no panel.
                if (!buffer)
                    return nullptr;
                auto* provider = buffer->dataProvider();
                return new WaveViewContained(w, provider, buffer, buffer, provider);
            });
}

}  // namespace taviro
