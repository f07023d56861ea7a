#include "core/ModletGroup.h"

#include "core/DSPInfo.h"
#include "core/ParameterPool.h"
#include "core/VirtualParameter.h"
#include "base/Log.h"
#include "base/Translate.h"

#include <algorithm>
#include <cstring>

namespace taviro {
namespace {

// The children first, then the input and the output connector.
template <typename Apply>
void forEachMember(const std::map<std::string, Modlet*>& children, GroupConnector* in, GroupConnector* out,
                   Apply apply)
{
    for (auto& [n, m] : children)
        apply(m);
    if (in)
        apply(in);
    if (out)
        apply(out);
}

void rewindConnectors(GroupConnector* in, GroupConnector* out)
{
    if (in)
        in->setSampleIndex(0);
    if (out)
        out->setSampleIndex(0);
}

// Every sink (inputs, no outputs) of the group and of the groups inside it,
// without notification.
void setSinksMode(const ModletGroup& group, ProcessingMode mode)
{
    for (auto& [n, m] : group.getChildren()) {
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            setSinksMode(*g, mode);
        else if (m->hasInputs() && !m->hasOutputs())
            m->setProcessingMode(mode, false);
    }
}

}  // namespace

void collectLinksOf(const std::vector<ModletLink>& links, const std::string& name, std::vector<ModletLink>& out)
{
    for (const ModletLink& l : links)
        if (l.producerId == name || l.listenerId == name)
            out.push_back(l);
}

ModletGroup::ModletGroup(ModletGroup* parent)
{
    setTypeId("com.taviro.ModletGroup");
    setGUIType(2);
    setKeepsOpenUI(true);
    parent_ = parent;
    auto* current = new Parameter(this, ModletParameterId::setAsCurrent, tr("Set As Current"), false,
                                  ParameterGUIKind::noGUI, true, ParameterCurve::linear);
    current->setSaveable(false);
    current->setStrictTrue(true);
    addParameter(current);
    addParameter(new Parameter(this, ModletParameterId::readOnly, tr("Read Only"), false, ParameterGUIKind::noGUI,
                               false, ParameterCurve::linear));
    if (parent && (getFlags() & ModletFlags::followsSync))
        setParent(parent);
}

ModletGroup::~ModletGroup()
{
    LOG_I << "Group *" << uniqueName() << "* dtor in";
    closeGUI();
    panelNeedsRebuild = true;
    closeGUI();
    // Exported parameters go before the modules they forward to.
    std::vector<int> exported;
    for (auto& [id, p] : parameterMap())
        if (dynamic_cast<VirtualParameter*>(p))
            exported.push_back(id);
    for (int id : exported) {
        Parameter* p = takeParameter(id);
        for (PresetRecord* preset : getPresets())
            preset->values.erase(id);
        if (ParameterPool* pool = ParameterPool::peekInstance())
            pool->unregisterParameter(p);
        if (parent_) {
            for (auto& [pid, pp] : parent_->parameterMap()) {
                auto* v = dynamic_cast<VirtualParameter*>(pp);
                if (v && v->getTarget() == p) {
                    parent_->removeVirtualParameter(pid);
                    break;
                }
            }
        }
        delete p;
    }
    // The parameter links of everything below go in one pass over the pool's
    // list; module by module, a very large layout would walk it once each.
    if (ParameterPool* pool = ParameterPool::peekInstance()) {
        std::vector<ParameterSource*> sources;
        collectSourcesDeep(sources);
        pool->unregisterLinksOf(sources);
    }
    cutChildLinksForTeardown();
    // Sinks first (with the graph lock), then the rest.
    std::vector<Modlet*> removed;
    std::vector<std::string> first, second;
    for (auto& [name, m] : children_) {
        if (dynamic_cast<ModletGroup*>(m) || !m->hasOutputs())
            first.push_back(name);
        else
            second.push_back(name);
    }
    for (const std::string& n : first)
        if (Modlet* m = removeModlet(n, true, false))
            removed.push_back(m);
    for (const std::string& n : second)
        if (Modlet* m = removeModlet(n, false, false))
            removed.push_back(m);
    for (Modlet* m : removed)
        delete m;
    auto it = flagCounts_.find(ModletFlags::followsSync);
    if (it != flagCounts_.end()) {
        if (getSyncSource()) {
            setSyncSource(nullptr);
        }
        if (it->second != 0) {
            if (ModletContext* c = getContext())
                if (SyncSourceManager* m = c->getSyncSourceManager())
                    m->removeSyncSource(this);
            if (parent_ && parent_->getModlet(uniqueName()) == this)
                parent_->lowerSyncFollowerCount();
        }
    }
    if (ParameterPool* pool = ParameterPool::peekInstance())
        pool->unregisterSource(this);
    delete inputConnector_;
    delete outputConnector_;
    inputConnector_ = nullptr;
    outputConnector_ = nullptr;
    LOG_I << "Group *" << uniqueName() << "* dtor out";
}

bool ModletGroup::init(ModletContext* context, DSPInfo* dspInfo)
{
    setContext(context);
    dspInfo_ = dspInfo;
    setChainedSource(this);
    setOwner(this);
    return true;
}

void ModletGroup::setParent(ModletGroup* parent)
{
    parent_ = parent;
    if (parent && (getFlags() & ModletFlags::followsSync)) {
        if (ModletContext* c = getContext())
            if (SyncSourceManager* m = c->getSyncSourceManager())
                m->addSyncSource(this, this);
    }
}

ConnectorEntry* ModletGroup::getConnector(unsigned index)
{
    if (index != 0 || connectors_.empty())
        return &defaultConnector_;
    return &connectors_[0];
}

// ---- children ----

bool ModletGroup::addModlet(Modlet* module)
{
    if (!module)
        return false;
    const std::string& name = module->uniqueName();
    // One descent finds the name and the place for it.
    auto it = children_.lower_bound(name);
    if (it != children_.end() && it->first == name) {
        if (it->second == module)
            return true;
        LOG_E << "ModletGroup::addModlet refused: the name " << name << " is taken in " << uniqueName();
        return false;
    }
    children_.emplace_hint(it, name, module);
    postEvent(ModletEvent::layoutModified);
    module->setParent(this);
    if (module->getFlags() & ModletFlags::followsSync)
        raiseSyncFollowerCount();
    GroupChange change{GroupChange::moduleAdded, module, this};
    for (ModletGroupListener* l : groupListeners_)
        l->groupChanged(change);
    return true;
}

Modlet* ModletGroup::removeModlet(const std::string& name, bool takeLock, bool removeExported)
{
    std::vector<ModletLink> links;
    collectLinksOf(links_, name, links);
    for (const ModletLink& l : links) {
        if (!unlinkModlets(l, takeLock)) {
            // Connections to a deleted module would be left behind.
            LOG_E << "ModletGroup::removeModlet refused: the links of " << name << " could not be removed";
            return nullptr;
        }
    }
    auto it = children_.find(name);
    if (it == children_.end())
        return nullptr;
    Modlet* module = it->second;
    children_.erase(it);
    postEvent(ModletEvent::layoutModified);
    if (module && (module->getFlags() & ModletFlags::followsSync))
        lowerSyncFollowerCount();
    if (removeExported && module)
        removeExportedOf(module);
    if (module)
        module->setParent(nullptr);
    GroupChange change{GroupChange::moduleRemoved, module, this};
    for (ModletGroupListener* l : groupListeners_)
        l->groupChanged(change);
    return module;
}

void ModletGroup::removeExportedOf(Modlet* module)
{
    std::vector<int> ids;
    for (auto& [id, p] : parameterMap()) {
        auto* v = dynamic_cast<VirtualParameter*>(p);
        if (!v)
            continue;
        Parameter* target = v->getTarget();
        if (target && target->getOwner() && target->getOwner()->getSourceName() == module->getSourceName())
            ids.push_back(id);
    }
    if (ids.empty())
        return;
    const bool visible = getGUI() && getGUI()->isVisible();
    void* parentWindow = getGUI() ? getGUI()->getParentWindow() : nullptr;
    for (int id : ids)
        removeVirtualParameter(id);
    closeGUI();
    if (visible) {
        recomputeGUIType();
        openGUI(parentWindow);
    }
}

Modlet* ModletGroup::getModlet(const std::string& name) const
{
    auto it = children_.find(name);
    return it == children_.end() ? nullptr : it->second;
}

void ModletGroup::collectSourcesDeep(std::vector<ParameterSource*>& out)
{
    out.push_back(this);
    for (auto& [n, m] : children_) {
        if (!m)
            continue;
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            g->collectSourcesDeep(out);
        else
            out.push_back(m);
    }
}

bool ModletGroup::hasModlet(const std::string& name, bool recursive) const
{
    auto it = children_.find(name);
    if (it != children_.end() && it->second)
        return true;
    if (!recursive)
        return false;
    for (auto& [n, m] : children_)
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            if (g->hasModlet(name, true))
                return true;
    return false;
}

void ModletGroup::getModletNames(std::vector<std::string>& out) const
{
    out.reserve(out.size() + children_.size());
    for (auto& [n, m] : children_)
        out.push_back(n);
}

bool ModletGroup::renameChild(const std::string& oldName, const std::string& newName)
{
    auto it = children_.find(oldName);
    if (it == children_.end() || children_.count(newName))
        return false;
    Modlet* m = it->second;
    children_.erase(it);
    children_.emplace(newName, m);
    for (ModletLink& l : links_) {
        if (l.producerId == oldName)
            l.producerId = newName;
        if (l.listenerId == oldName)
            l.listenerId = newName;
    }
    linkHashes_.clear();
    for (const ModletLink& l : links_)
        linkHashes_.insert(linkHash(l));
    return true;
}

// ---- links ----

size_t ModletGroup::linkHash(const ModletLink& link)
{
    const std::hash<std::string> text;
    size_t h = text(link.producerId);
    h = h * 31 + link.producerChannel;
    h = h * 31 + text(link.listenerId);
    return h * 31 + link.listenerChannel;
}

void ModletGroup::forgetLinkHash(const ModletLink& link)
{
    auto it = linkHashes_.find(linkHash(link));
    if (it != linkHashes_.end())
        linkHashes_.erase(it);
}

bool ModletGroup::graphLock(bool take, bool& held, const char* what, int caseNumber)
{
    held = false;
    if (!take)
        return true;
    ModletContext* c = getContext();
    MutexOLD* m = c ? c->getGraphMutex() : nullptr;
    if (!m)
        return true;  // no running graph to protect
    held = m->lock();
    if (!held) {
        LOG_E << what << " mutex lock failed " << caseNumber;
        return false;
    }
    return true;
}

bool ModletGroup::linkModlets(const ModletLink& link, bool takeLock)
{
    const size_t hash = linkHash(link);
    if (linkHashes_.count(hash) != 0 && std::find(links_.begin(), links_.end(), link) != links_.end()) {
        LOG_E << "linkModlets - link already exist";
        return false;
    }
    if (!getContext() || !getContext()->isInstance())
        LOG_E << "linkModlets - no instance!";
    const std::string& self = uniqueName();
    Modlet* producer = nullptr;
    Modlet* listener = nullptr;
    int n = 0;
    if (link.producerId == self && link.listenerId == self) {
        n = 1;
        producer = inputConnector_;
        listener = outputConnector_;
    } else if (link.listenerId == self) {
        n = 2;
        producer = findModlet(link.producerId);
        if (!producer)
            return false;
        if (producer->getParentGroup() != this) {
            LOG_E << "attempted to link something outside of this to this?!";
            return false;
        }
        listener = outputConnector_;
    } else if (link.producerId == self) {
        n = 3;
        listener = getModlet(link.listenerId);
        if (!listener)
            return false;
        producer = inputConnector_;
    } else {
        n = 4;
        listener = getModlet(link.listenerId);
        if (!listener)
            return false;
        producer = getModlet(link.producerId);
        if (!producer) {
            LOG_E << "linkModlets - no callee";
            return false;
        }
    }
    const uint32_t inCount = listener ? listener->inputCount() : 0;
    const uint32_t outCount = producer ? producer->outputCount() : 0;
    if (!producer || !listener || link.listenerChannel >= inCount || link.producerChannel >= outCount) {
        LOG_E << "linkModlets - invalid channel index " << n;
        LOG_E << "src: " << link.producerId << " dst: " << link.listenerId;
        LOG_E << "src: " << link.producerChannel << "vs " << static_cast<long>(outCount) - 1;
        LOG_E << "dst: " << link.listenerChannel << "vs " << static_cast<long>(inCount) - 1;
        return false;
    }
    const ChannelKind pk = producer->getChannels(1)[link.producerChannel].kind;
    const ChannelKind lk = listener->getChannels(0)[link.listenerChannel].kind;
    if (pk != lk) {
        LOG_E << "linkModlets - non-matching channel types " << n;
        LOG_E << "src: " << static_cast<int>(pk) << " dst: " << static_cast<int>(lk);
        return false;
    }
    bool held = false;
    if (!graphLock(takeLock, held, "linkModlets", n))
        return false;
    ModletLink handed = link;
    handed.producerId = producer->uniqueName();
    handed.listenerId = listener->uniqueName();
    listener->addConnection(producer, handed);
    listener->channelConnectionOperation(0, link.listenerChannel, 0);
    producer->channelConnectionOperation(1, link.producerChannel, 0);
    if (held)
        getContext()->getGraphMutex()->unlock();
    links_.push_back(link);
    linkHashes_.insert(hash);
    return true;
}

bool ModletGroup::unlinkModlets(const ModletLink& link, bool takeLock)
{
    if (!disconnectLink(link, takeLock))
        return false;
    auto entry = std::find(links_.begin(), links_.end(), link);
    if (entry != links_.end()) {
        forgetLinkHash(*entry);
        links_.erase(entry);
    }
    return true;
}

bool ModletGroup::disconnectLink(const ModletLink& link, bool takeLock)
{
    const std::string& self = uniqueName();
    Modlet* producer = nullptr;
    Modlet* listener = nullptr;
    int n = 0;
    if (link.producerId == self && link.listenerId == self) {
        n = 1;
        producer = inputConnector_;
        listener = outputConnector_;
    } else if (link.listenerId == self) {
        n = 2;
        producer = findModlet(link.producerId);
        listener = outputConnector_;
    } else if (link.producerId == self) {
        n = 3;
        producer = inputConnector_;
        listener = findModlet(link.listenerId);
    } else {
        n = 4;
        producer = findModlet(link.producerId);
        listener = findModlet(link.listenerId);
    }
    if (producer && listener) {
        const bool sink = (n == 3 || n == 4) && !listener->hasOutputs();
        bool held = false;
        if (!graphLock(takeLock || sink, held, "unlinkModlets", n))
            return false;  // the graph stays as it is
        ModletLink handed = link;
        handed.producerId = producer->uniqueName();
        handed.listenerId = listener->uniqueName();
        const size_t before = listener->getConnections().size();
        listener->removeConnection(handed);
        // Only a cable that existed is counted off; a link that was never
        // made must not take the count of another cable on the same port.
        if (listener->getConnections().size() < before) {
            listener->channelConnectionOperation(0, link.listenerChannel, 1);
            producer->channelConnectionOperation(1, link.producerChannel, 1);
        }
        if (held)
            getContext()->getGraphMutex()->unlock();
    }
    return true;
}

void ModletGroup::cutChildLinksForTeardown()
{
    // Module by module, each removal searched the whole list for its cables
    // and shifted it for each one cut: quadratic in a large layout. From the
    // back nothing is searched or shifted. A cable at a sink or a group is
    // cut under the graph lock, as its removal would have; a cable that
    // cannot be cut stays for the removal to refuse as before.
    const std::string& self = uniqueName();
    auto locksAt = [](Modlet* m) { return m && (dynamic_cast<ModletGroup*>(m) || !m->hasOutputs()); };
    for (size_t i = links_.size(); i-- > 0;) {
        const ModletLink& l = links_[i];
        Modlet* producer = l.producerId == self ? nullptr : getModlet(l.producerId);
        Modlet* listener = l.listenerId == self ? nullptr : getModlet(l.listenerId);
        if (!producer && !listener)
            continue;  // no child's cable: removing the children never touched it
        if (!disconnectLink(l, locksAt(producer) || locksAt(listener)))
            continue;
        forgetLinkHash(l);
        links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// ---- ports ----

void ModletGroup::setChannels(uint32_t sampleIn, uint32_t sampleOut, uint32_t midiIn, uint32_t midiOut,
                              uint32_t frequencyIn, uint32_t frequencyOut, uint32_t magnitudeIn, uint32_t magnitudeOut,
                              bool takeGraphLock)
{
    // The graph mutex keeps the audio thread out while the ports and
    // connectors are rebuilt.
    ModletContext* c = getContext();
    MutexOLD* graph = takeGraphLock && c ? c->getGraphMutex() : nullptr;
    const bool held = graph && graph->lock();
    if (graph && !held) {
        LOG_E << "ModletGroup::setChannels mutex lock failed: the ports of " << uniqueName() << " stay as they are";
        return;
    }
    channelsConfigured_ = true;
    GroupChange about{GroupChange::portsAboutToChange, this, this};
    for (ModletGroupListener* l : groupListeners_)
        l->groupChanged(about);
    destroyChannels();
    PortCounts counts;
    counts.sampleIn = sampleIn;
    counts.sampleOut = sampleOut;
    counts.midiIn = midiIn;
    counts.midiOut = midiOut;
    counts.frequencyIn = frequencyIn;
    counts.frequencyOut = frequencyOut;
    counts.magnitudeIn = magnitudeIn;
    counts.magnitudeOut = magnitudeOut;
    setPortCounts(counts);
    if (!createChannels())
        LOG_E << "ModletGroup::setChannels createChannels failure";
    GroupChange changed{GroupChange::portsChanged, this, this};
    for (ModletGroupListener* l : groupListeners_)
        l->groupChanged(changed);
    delete inputConnector_;
    delete outputConnector_;
    inputConnector_ = nullptr;
    outputConnector_ = nullptr;
    // The group's inputs are the outputs of its input connector, and the
    // other way round on the output side.
    auto makeConnector = [&](GroupConnector::Side side, const PortCounts& pc) {
        auto* connector = new GroupConnector(side, this);
        connector->init(c, dspInfo_);
        connector->setPortCountsFrom(pc);
        connector->createChannels();
        return connector;
    };
    if (sampleIn + midiIn + frequencyIn + magnitudeIn > 0)
        inputConnector_ = makeConnector(GroupConnector::inputSide, {.sampleOut = sampleIn,
                                                                    .midiOut = midiIn,
                                                                    .frequencyOut = frequencyIn,
                                                                    .magnitudeOut = magnitudeIn});
    if (sampleOut + midiOut + frequencyOut + magnitudeOut > 0)
        outputConnector_ = makeConnector(GroupConnector::outputSide, {.sampleIn = sampleOut,
                                                                      .midiIn = midiOut,
                                                                      .frequencyIn = frequencyOut,
                                                                      .magnitudeIn = magnitudeOut});
    if (held)
        graph->unlock();
}

void ModletGroup::nameChannels()
{
    if (!savedInputNames_.empty()) {
        for (auto& [i, name] : savedInputNames_)
            if (i < inputChannels_.size())
                inputChannels_[i].name = name;
        savedInputNames_.clear();
    }
    if (!savedOutputNames_.empty()) {
        for (auto& [i, name] : savedOutputNames_)
            if (i < outputChannels_.size())
                outputChannels_[i].name = name;
        savedOutputNames_.clear();
    }
}

bool ModletGroup::setDSPInfo(DSPInfo* dspInfo)
{
    for (const ChannelInfo& ci : inputChannels_)
        savedInputNames_[ci.index] = ci.name;
    for (const ChannelInfo& ci : outputChannels_)
        savedOutputNames_[ci.index] = ci.name;
    bool ok = Modlet::setDSPInfo(dspInfo);
    for (auto& [n, m] : children_) {
        if (!ok)
            break;
        ok = m->setDSPInfo(dspInfo);
    }
    if (ok && inputConnector_)
        ok = inputConnector_->setDSPInfo(dspInfo);
    if (ok && outputConnector_)
        ok = outputConnector_->setDSPInfo(dspInfo);
    return ok;
}

// ---- processing ----

void ModletGroup::handInputsToConnector(bool perSample)
{
    if (!inputConnector_)
        return;
    inputConnector_->handOver(&sampleInputPointers_, &sampleInputValues_, &midiInputs_, &magnitudeInputPointers_,
                              &frequencyInputPointers_, perSample);
}

void ModletGroup::process()
{
    processing_.store(true, std::memory_order_release);
    if (Modlet::isEnabled() && dspInfo_) {
        handInputsToConnector(false);
        if (GroupConnector* out = outputConnector_) {
            out->runCycle(getCurrentCycle(), false);
            const uint32_t bytes = dspInfo_->blockBytes;
            for (size_t k = 0; k < sampleOutputs_.size(); ++k)
                if (const float* src = out->sampleInput(static_cast<uint32_t>(k)))
                    std::memcpy(sampleOutputs_[k], src, bytes);
            for (size_t k = 0; k < midiOutputs_.size(); ++k)
                midiOutputs_[k] = out->midiInput(static_cast<uint32_t>(k));
            const uint32_t fpb = framesPerBlock_;
            for (uint32_t k = 0; k < portCounts().magnitudeOut; ++k)
                for (uint32_t f = 0; f < fpb; ++f)
                    if (const float* src = out->magnitudeInputFrame(k, f))
                        std::memcpy(magnitudeOutputFrame(k, f), src, dspInfo_->binBytes);
            for (uint32_t k = 0; k < portCounts().frequencyOut; ++k)
                for (uint32_t f = 0; f < fpb; ++f)
                    if (const float* src = out->frequencyInputFrame(k, f))
                        std::memcpy(frequencyOutputFrame(k, f), src, dspInfo_->binBytes);
            out->resetInputsForNextBlock();
        }
    }
    processing_.store(false, std::memory_order_release);
}

void ModletGroup::beginSampleProcessing()
{
    for (auto& [n, m] : children_)
        m->beginSampleProcessing();
    rewindConnectors(inputConnector_, outputConnector_);
}

void ModletGroup::endSampleProcessing()
{
    for (auto& [n, m] : children_)
        m->endSampleProcessing();
    rewindConnectors(inputConnector_, outputConnector_);
}

void ModletGroup::processSample()
{
    processing_.store(true, std::memory_order_release);
    if (Modlet::isEnabled()) {
        handInputsToConnector(true);
        if (GroupConnector* out = outputConnector_) {
            out->runSampleCycle(getCurrentCycle());
            for (size_t k = 0; k < sampleOutputValues_.size(); ++k)
                sampleOutputValues_[k] = out->sampleInputValue(static_cast<uint32_t>(k));
            for (size_t k = 0; k < midiOutputs_.size(); ++k)
                midiOutputs_[k] = out->midiInput(static_cast<uint32_t>(k));
            out->resetSampleInputsForNextSample();
        }
    }
    processing_.store(false, std::memory_order_release);
}

// ---- passed on to the children ----

void ModletGroup::saveCustomData()
{
    Modlet::saveCustomData();
    for (auto& [n, m] : children_)
        m->saveCustomData();
}

void ModletGroup::loadCustomData()
{
    Modlet::loadCustomData();
    for (auto& [n, m] : children_)
        m->loadCustomData();
}

void ModletGroup::sendParametersOSC()
{
    Modlet::sendParametersOSC();
    for (auto& [n, m] : children_)
        m->sendParametersOSC();
}

void ModletGroup::acquire()
{
    for (auto& [n, m] : children_)
        m->acquire();
}

void ModletGroup::release()
{
    for (auto& [n, m] : children_)
        m->release();
}

void ModletGroup::start()
{
    for (auto& [n, m] : children_)
        m->start();
}

void ModletGroup::configurationChanged(const std::string& key, const std::string& value)
{
    for (auto& [n, m] : children_)
        m->configurationChanged(key, value);
}

void ModletGroup::stop()
{
    clearBuffers(1, allChannelKinds);
    for (auto& [n, m] : children_)
        m->stop();
}

bool ModletGroup::isEnabled() const
{
    for (auto& [n, m] : children_)
        if (!m->isEnabled())
            return false;
    return true;
}

void ModletGroup::setEnabled(bool enabled)
{
    Modlet::setEnabled(enabled);
    forEachMember(children_, inputConnector_, outputConnector_, [&](Modlet* m) { m->setEnabled(enabled); });
}

void ModletGroup::setOffline()
{
    forEachMember(children_, inputConnector_, outputConnector_, [](Modlet* m) { m->setOffline(); });
}

void ModletGroup::dspClockChanged()
{
    forEachMember(children_, inputConnector_, outputConnector_, [](Modlet* m) { m->dspClockChanged(); });
}

void ModletGroup::setProcessingMode(ProcessingMode mode, bool notify)
{
    Modlet::setProcessingMode(mode, notify);
    for (auto& [n, m] : children_) {
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            g->setProcessingMode(mode, true);
        else if (m->hasInputs() && !m->hasOutputs())
            m->setProcessingMode(mode, true);
    }
}

bool ModletGroup::hasFlags(uint32_t mask)
{
    if (mask == ModletFlags::offline || mask == ModletFlags::singleSample) {
        bool offline = true, single = true;
        for (auto& [n, m] : children_) {
            offline = offline && m->hasFlags(ModletFlags::offline);
            single = single && m->hasFlags(ModletFlags::singleSample);
        }
        setFlag(ModletFlags::offline, offline);
        setFlag(ModletFlags::singleSample, single);
    }
    return Modlet::hasFlags(mask);
}

bool ModletGroup::matchesName(const std::string& text) const
{
    if (text.empty() || getDisplayName().find(text) != std::string::npos)
        return true;
    for (auto& [n, m] : children_) {
        if (auto* g = dynamic_cast<ModletGroup*>(m)) {
            if (g->matchesName(text))
                return true;
        } else if (m->getDisplayName().find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void ModletGroup::collectOpenGUIs(std::vector<Modlet*>& out)
{
    for (auto& [n, m] : children_) {
        if (auto* g = dynamic_cast<ModletGroup*>(m))
            g->collectOpenGUIs(out);
        ModuleWindow* w = m->getGUI();
        if (w && w->isVisible())
            m->setWindowGeometry(w->getGeometry());
        // A hosted plug-in's frame is no module window, and says itself
        // whether it is shown.
        if ((w ? w->isVisible() : m->isWindowVisible()) && std::find(out.begin(), out.end(), m) == out.end())
            out.push_back(m);
    }
}

void ModletGroup::resumeSinks() { setSinksMode(*this, ProcessingMode::processing); }

void ModletGroup::bypassSinks() { setSinksMode(*this, ProcessingMode::bypass); }

void ModletGroup::addGroupListener(ModletGroupListener* listener)
{
    if (listener && std::find(groupListeners_.begin(), groupListeners_.end(), listener) == groupListeners_.end())
        groupListeners_.push_back(listener);
}

void ModletGroup::removeGroupListener(ModletGroupListener* listener)
{
    auto it = std::find(groupListeners_.begin(), groupListeners_.end(), listener);
    if (it != groupListeners_.end())
        groupListeners_.erase(it);
}

// ---- sync followers ----

int32_t ModletGroup::syncFollowerCount() const
{
    auto it = flagCounts_.find(ModletFlags::followsSync);
    return it == flagCounts_.end() ? 0 : it->second;
}

void ModletGroup::raiseSyncFollowerCount()
{
    int32_t& count = flagCounts_[ModletFlags::followsSync];
    if (++count == 1) {
        setFlag(ModletFlags::followsSync, true);
        if (parent_) {
            if (ModletContext* c = getContext())
                if (SyncSourceManager* m = c->getSyncSourceManager())
                    m->addSyncSource(this, this);
            if (parent_->getModlet(uniqueName()) == this)
                parent_->raiseSyncFollowerCount();
        }
    }
}

void ModletGroup::lowerSyncFollowerCount()
{
    int32_t& count = flagCounts_[ModletFlags::followsSync];
    if (--count == 0) {
        setFlag(ModletFlags::followsSync, false);
        setSyncSource(nullptr);
        if (ModletContext* c = getContext())
            if (SyncSourceManager* m = c->getSyncSourceManager())
                m->removeSyncSource(this);
        if (parent_ && parent_->getModlet(uniqueName()) == this)
            parent_->lowerSyncFollowerCount();
    }
}

void ModletGroup::updateListeners()
{
    if (getSyncSource())
        SyncSource::updateListeners();
    else
        detachListeners();
}

}  // namespace taviro
