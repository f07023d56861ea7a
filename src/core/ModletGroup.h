#pragma once
// A module that contains modules: a sub-layout with its own ports. It owns
// its children (by unique name), the links between them and two connectors
// that stand for its inputs and outputs inside it. Seen from outside it is
// pulled like any module; its process() evaluates the inner graph. While a
// module inside follows a sync source, the group follows one too and is
// listed as a source that relays it.
#include "core/GroupConnector.h"
#include "core/Modlet.h"
#include "core/Sync.h"

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace taviro {

class VirtualParameter;

struct GroupChange {
    enum Kind : int32_t { moduleAdded = 0, moduleRemoved = 1, portsAboutToChange = 2, portsChanged = 3 };
    int32_t kind = 0;
    Modlet* module = nullptr;
    ModletGroup* group = nullptr;
};

class ModletGroupListener {
public:
    virtual ~ModletGroupListener() = default;
    virtual void groupChanged(const GroupChange& change) = 0;
};

// Appends the links of `links` whose producer or listener is name.
void collectLinksOf(const std::vector<ModletLink>& links, const std::string& name, std::vector<ModletLink>& out);

class ModletGroup : public Modlet, public SyncSource {
public:
    explicit ModletGroup(ModletGroup* parent = nullptr);
    ~ModletGroup() override;

    bool init(ModletContext* context, DSPInfo* dspInfo) override;
    void setParent(ModletGroup* parent) override;
    void dspInfoChanged() override {}
    void nameChannels() override;
    void process() override;
    std::string getUniqueName() const override { return Modlet::getUniqueName(); }
    std::string getSyncSourceName() const override { return Modlet::getUniqueName(); }
    ConnectorEntry* getConnector(unsigned index) override;
    void saveCustomData() override;
    void loadCustomData() override;
    void acquire() override;
    void release() override;
    void start() override;
    void stop() override;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;
    void setProcessingMode(ProcessingMode mode, bool notify) override;
    void beginSampleProcessing() override;
    void processSample() override;
    void endSampleProcessing() override;
    void setOffline() override;
    void dspClockChanged() override;
    bool setDSPInfo(DSPInfo* dspInfo) override;
    bool openGUI(void* parent) override;
    bool hasFlags(uint32_t mask) override;
    void parameterChanged(int id, Parameter* parameter) override;
    void configurationChanged(const std::string& key, const std::string& value) override;
    void sendParametersOSC() override;
    void getDisplayText(Parameter* parameter, std::string& text) override;
    void updateListeners() override;

    // ---- children ----
    // Refuses (false, "E:" line) a module whose unique name is taken here.
    bool addModlet(Modlet* module);
    // Null when no child has the name, or (with an "E:" line) when one of its
    // links could not be removed; the module then stays in the group.
    Modlet* removeModlet(const std::string& name, bool takeLock, bool removeExported);
    Modlet* getModlet(const std::string& name) const;
    // This group and every module and group below it (not inside containers
    // or adapters, whose own groups gather theirs). GUI thread.
    void collectSourcesDeep(std::vector<ParameterSource*>& out);
    bool hasModlet(const std::string& name, bool recursive) const;
    void getModletNames(std::vector<std::string>& out) const;
    const std::map<std::string, Modlet*>& getChildren() const { return children_; }
    // Replaces the key of a child whose unique name changed.
    bool renameChild(const std::string& oldName, const std::string& newName);

    // ---- links ----
    // takeLock: take the instance's graph mutex for the change. When it is
    // asked for and cannot be had, the graph is not changed (false).
    bool linkModlets(const ModletLink& link, bool takeLock);
    bool unlinkModlets(const ModletLink& link, bool takeLock);
    const std::vector<ModletLink>& getLinks() const { return links_; }

    // Rebuilds the ports and the connectors under the graph mutex (unless the
    // caller already holds it); when the mutex cannot be had nothing changes.
    void setChannels(uint32_t sampleIn, uint32_t sampleOut, uint32_t midiIn, uint32_t midiOut, uint32_t frequencyIn,
                     uint32_t frequencyOut, uint32_t magnitudeIn, uint32_t magnitudeOut, bool takeGraphLock = true);
    bool channelsConfigured() const { return channelsConfigured_; }
    GroupConnector* getInputConnector() const { return inputConnector_; }
    GroupConnector* getOutputConnector() const { return outputConnector_; }

    void addGroupListener(ModletGroupListener* listener);
    void removeGroupListener(ModletGroupListener* listener);
    bool matchesName(const std::string& text) const;
    // Appends (once) each module of the group and its sub-groups whose
    // module window is shown, keeping the window's place as its window
    // geometry; the windows themselves are left to their owner (the editor
    // they belong to closes them). GUI thread.
    void collectOpenGUIs(std::vector<Modlet*>& out);
    void resumeSinks();
    void bypassSinks();

    // Sync followers inside (bit 2 of the children's flags).
    void raiseSyncFollowerCount();
    void lowerSyncFollowerCount();
    int32_t syncFollowerCount() const;

    // ---- group parameters (ModletGroupParameters.cpp) ----
    // Refuses (false, "E:" line; the caller keeps the parameter) an id that
    // is taken.
    bool addVirtualParameter(VirtualParameter* parameter);
    void removeVirtualParameter(int id);
    void replaceVirtualParameter(int id, VirtualParameter* parameter);
    void recomputeGUIType();
    bool isReadOnly();

    // ---- properties ----
    // A group preset's type identifier (group preset files, the layout reader).
    using Modlet::setTypeId;
    double zoom = 1.0;
    uint16_t versionMajor = 1;
    uint16_t versionMinor = 0;
    std::string author;
    std::string displayPath;
    bool containerMark = false;
    std::string containerName;
    bool adapterMark = false;
    std::string adapterName;
    bool panelNeedsRebuild = false;

    // Hands the group's current input views to the input connector.
    void handInputsToConnector(bool perSample);

private:
    static size_t linkHash(const ModletLink& link);
    void forgetLinkHash(const ModletLink& link);
    // unlinkModlets without taking the entry out of links_.
    bool disconnectLink(const ModletLink& link, bool takeLock);
    // The destructor's first step: every cable at a child, from the back.
    void cutChildLinksForTeardown();
    struct StashRecord {
        Parameter* parameter = nullptr;
        std::map<int, ParameterSnapshot> snapshots;
    };
    bool graphLock(bool take, bool& held, const char* what, int caseNumber);
    void removeExportedOf(Modlet* module);

    GroupConnector* inputConnector_ = nullptr;
    GroupConnector* outputConnector_ = nullptr;
    std::atomic<bool> processing_{false};
    ConnectorEntry defaultConnector_;
    std::map<std::string, Modlet*> children_;
    std::vector<ModletLink> links_;
    // A hash of every entry of links_: a new cable whose hash is not among
    // them cannot be a duplicate, so loading a layout does not compare each
    // cable with all the ones before it.
    std::unordered_multiset<size_t> linkHashes_;
    std::vector<ModletGroupListener*> groupListeners_;
    std::map<uint32_t, int32_t> flagCounts_;
    std::map<int, StashRecord> stash_;
    bool channelsConfigured_ = false;
    std::map<uint32_t, std::string> savedInputNames_, savedOutputNames_;
};

}  // namespace taviro
