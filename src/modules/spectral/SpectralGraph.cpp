#include "modules/spectral/SpectralGraph.h"

#include "core/DSPInfo.h"
#include "core/Parameter.h"
#include "base/Translate.h"
#include "media/MediaPool.h"
#include "media/PVOCFile.h"
#include "modules/spectral/PVOCFileChoice.h"

#include <algorithm>

namespace taviro {

SpectralGraph::SpectralGraph() : SpectralUsingGraph(1, 1, 1, 1.0, "Mag for ", true)
{
    setTypeId("com.taviro.SpectralGraph");
    assignName("Spectral Graph");
    mutablePortCounts().frequencyOut = 1;
    mutablePortCounts().magnitudeOut = 1;
    addParameter(makePVOCChoiceParameter(this, fileId, noneChoice));
    addParameter(makePVOCShortcutParameter(this, mediaPoolShortcutId));
    if (MediaPool* pool = MediaPool::getInstance()) {
        pool->removeUser(MediaFileKind::pvoc, this);  // listed once
        pool->addUser(MediaFileKind::pvoc, this);
    }
}

SpectralGraph::~SpectralGraph()
{
    if (MediaPool* pool = MediaPool::peekInstance())
        pool->removeUser(MediaFileKind::pvoc, this);
}

void SpectralGraph::dspInfoChanged()
{
    Modlet::dspInfoChanged();
    // The graph of the new layout goes over once its values are back.
    BinBatch batch(*this);
    rebuild();
    loadFromFile();
    // The curve saved before the change wins over the file's magnitudes.
    postLoad();
}

void SpectralGraph::parameterChanged(int id, Parameter* parameter)
{
    SpectralUsingGraph::parameterChanged(id, parameter);
    if (id == -1 || id == fileId)
        loadFromFile();
}

void SpectralGraph::loadFromFile()
{
    Parameter* choice = getParameter(fileId);
    MediaPool* pool = MediaPool::peekInstance();
    if (!choice || !pool || binCount_ <= 0)
        return;
    std::string name;
    choice->getValue(name);
    const std::string path = pool->getPathForShortName(name);
    MediaFile* entry = path.empty() ? nullptr : pool->getFile(path);
    if (!entry || entry->getKind() != MediaFileKind::pvoc)
        return;
    const auto* file = static_cast<const PVOCFile*>(entry);
    if (file->frameCount < 1 || !file->magnitudes || !file->frequencies)
        return;  // no first frame: nothing changes
    const int fileBins = file->binCount();
    const int shared = std::min(fileBins, binCount_);
    // The file's curve and frequencies reach the audio thread together.
    BinBatch batch(*this);
    EditedGraph& t = draftNoLock();
    for (int b = 0; b < shared; ++b) {
        if (Parameter* p = binParameter(0, b))
            setAndFire(p, file->magnitudes[0][b]);
        binFrequencies_[static_cast<size_t>(b)] = file->frequencies[0][b];
        t.derived[static_cast<size_t>(b)] = file->frequencies[0][b];
    }
    // Bins the file does not have keep their centre frequency.
    for (int b = std::max(shared, 0); b < binCount_; ++b)
        if (Parameter* p = binParameter(0, b))
            setAndFire(p, 0.0f);
}

void SpectralGraph::fileAdded(const std::string&, const std::string& shortName, int kind)
{
    if (kind != MediaFileKind::pvoc)
        return;
    if (Parameter* p = getParameter(fileId))
        p->addChoice(shortName);
}

void SpectralGraph::fileRemoved(const std::string&, const std::string& shortName, int kind)
{
    Parameter* p = getParameter(fileId);
    if (kind != MediaFileKind::pvoc || !p)
        return;
    std::string current;
    p->getValue(current);
    p->removeChoice(shortName);
    if (current == shortName) {
        setParameter(p, int32_t{0});
        fireParameterUpdate(p, true);
    }
}

void SpectralGraph::process()
{
    const DSPInfo* dsp = dspInfo_;
    const uint32_t bins = static_cast<uint32_t>(binCount_);
    const EditedGraph* edited = editedForBlock(bins);
    if (!edited || bins != dsp->binCount)
        return;
    const float* magnitude = edited->values.data();
    const float* centre = edited->derived.data();
    for (uint32_t s = 0; s < dsp->framesPerBlock; ++s) {
        float* freqOut = frequencyOutputFrame(0, s);
        float* magOut = magnitudeOutputFrame(0, s);
        for (uint32_t b = 0; b < bins; ++b) {
            magOut[b] = magnitude[b];
            freqOut[b] = magnitude[b] != 0.0f ? centre[b] : 0.0f;
        }
    }
}

}  // namespace taviro
