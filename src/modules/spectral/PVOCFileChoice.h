#pragma once
// The file choice of the spectral modules that read analysis files from
// the media pool: the choice of the pool's PVOC files after the module's
// "None" entry, and the "MediaPool Shortcut" light. GUI thread.
#include "base/Translate.h"
#include "core/Modlet.h"
#include "core/Parameter.h"
#include "media/MediaPool.h"

#include <string>
#include <vector>

namespace taviro {

inline Parameter* makePVOCChoiceParameter(Modlet* owner, int id, const char* noneChoice)
{
    const std::string none = tr(noneChoice);
    auto* file = new Parameter(owner, id, tr("PVOC File"), none, ParameterGUIKind::choice, true, "",
                               ParameterCurve::linear);
    std::vector<std::string> choices{none};
    if (MediaPool* pool = MediaPool::getInstance())
        for (const std::string& path : pool->getPaths(MediaFileKind::pvoc))
            choices.push_back(pool->getShortName(path));
    file->addChoices(choices);
    file->setAttribute(ParameterAttribute::isFilename, "1");
    file->setAttribute(ParameterAttribute::isMediaPoolPVOC, "1");
    return file;
}

inline Parameter* makePVOCShortcutParameter(Modlet* owner, int id)
{
    auto* shortcut = new Parameter(owner, id, tr("MediaPool Shortcut"), ParameterGUIKind::led, false, 0.0, 0.0, 1.0,
                                   0.01, "", 3, ParameterCurve::linear);
    shortcut->setAutomatable(true);
    return shortcut;
}

}  // namespace taviro
