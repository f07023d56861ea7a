#pragma once
// The layout, group and selection writer and reader.
//
// A layout file (root "BoardLayout") holds the root group with every
// module, group, adapter and cable inside it, then the records that join
// modules across groups: parameter links, sync links, MIDI feedback and OSC
// exports. A selection document (root "ModletSelection") holds a part of a
// layout with the same elements; edit commands and polyphonic voices
// exchange sets of modules through it.
//
// Unique names are process-wide: a saved name that is taken when a
// document is read gets a fresh one, recorded in renameMap, and every
// reference to the saved name follows it.
//
// Built on the caller's stack for one operation. GUI thread (or the thread
// that asks for the host chunk, for writing).
#include "core/CoreServices.h"
#include "core/ModletTypes.h"
#include "persistence/PresetSerializer.h"

#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

namespace taviro {

class Modlet;
class ModletContext;
class ModletGroup;
class PolyphonicModlet;
class DSPAdapterInterface;
class DSPInfo;

// One selected canvas object handed to the selection writer: a module box
// (module set) or a cable (link set).
struct SelectionItem {
    Modlet* module = nullptr;
    bool isCable = false;
    ModletLink link;
};

// A parameter link by its ends (the selection writer's de-duplication).
struct WrittenParameterLink {
    std::string producer;
    int32_t producerId = 0;
    std::string listener;
    int32_t listenerId = 0;
    bool operator==(const WrittenParameterLink& o) const
    {
        return producerId == o.producerId && listenerId == o.listenerId && producer == o.producer &&
               listener == o.listener;
    }
};

class XMLSerializer : public PresetSerializer, public SelectionCodec {
public:
    XMLSerializer();
    ~XMLSerializer() override;

    // Writer: when false every Gui element says hidden (voice copies).
    // Reader: when true, modules saved with a shown window are reported.
    bool writeWindowVisibility = true;
    // Writer: a module counts as part of the layout for parameter links
    // when its name is registered at all (the host state chunk).
    bool useNameRegistry = false;
    // The root group while save runs.
    ModletGroup* saveRoot = nullptr;
    // Write (and, reading, apply) the layout's offline mark.
    bool applyOffline = true;
    // Reader: names of everything built by this load; cables join only these.
    std::unordered_set<std::string> createdNames;
    // Reader: saved unique name -> the name given instead.
    std::map<std::string, std::string> renameMap;
    // Reader: for a saved name that is taken, the name to give instead when
    // it is free (a repeated paste reuses the names of the first one).
    std::map<std::string, std::string> preferredNames;
    // Reader: the modules the load left out because they could not be made
    // (their saved name and display name, the reason), and how many cables
    // went with each.
    struct LeftOut {
        std::string saved, displayName, reason;
        size_t cables = 0;
    };
    std::vector<LeftOut> leftOut;
    // Reader: receives the modules whose window should open (may be null).
    std::vector<Modlet*>* windowsToOpen = nullptr;
    // Reader: the stacking rank each of those was saved with (-1 none);
    // windowsToOpen is kept in that order, bottom first.
    std::map<const Modlet*, int64_t> windowStacks;
    ModletContext* context = nullptr;
    // Reader: the file's scaleFactor and the canvas's when the load began.
    double fileScale = -1.0;
    double canvasScale = -1.0;

    // Upper bounds of values read from documents; larger ones are refused.
    static constexpr uint32_t maxPortsPerKind = 256;
    static constexpr uint64_t maxVoices = 256;
    // Voices made during one outermost load, nested containers included
    // (each voice of an outer container copies the inner ones).
    static constexpr uint64_t maxVoicesPerLoad = 4096;
    static constexpr double maxSampleRateMultiplier = 64.0;

    // ---- layouts ----
    // Writes the layout file; true when all of it was written.
    bool save(ModletGroup* root, const std::string& path, ModletContext* context, bool keepMediaReferences);
    // The same document into a stream (the host chunk, tests).
    bool save(ModletGroup* root, std::ostream& out, ModletContext* context, bool keepMediaReferences);
    // Reads a layout file; the root group (owned by the caller) or null.
    ModletGroup* load(const std::string& path, ModletContext* context, std::vector<Modlet*>* windowsToOpen);
    // The same from document bytes (the host chunk, tests, fuzzing).
    ModletGroup* loadText(const std::string& bytes, ModletContext* context, std::vector<Modlet*>* windowsToOpen);
    // The same from a document parsed with parseLatin1Document (a caller
    // that checked the document first need not parse it twice).
    ModletGroup* loadDocument(const TiXmlDocument& document, ModletContext* context,
                              std::vector<Modlet*>* windowsToOpen);
    ModletGroup* build(const TiXmlElement* boardLayout);

    // ---- element writers ----
    enum class LinkMode { layout, voiceCopy };
    void writeGroup(std::ostream& out, ModletGroup* group, int depth);
    void writeModule(std::ostream& out, Modlet* module, int depth);
    void writePolyphonyAdapter(std::ostream& out, PolyphonicModlet* container, int depth);
    void writeDSPAdapter(std::ostream& out, Modlet* adapter, int depth);
    void writeParameters(std::ostream& out, Modlet* module, int depth);
    void writeLink(std::ostream& out, const ModletLink& link, int depth);
    void writeParameterLinks(std::ostream& out, ModletGroup* group, LinkMode mode);
    void writeSyncLinks(std::ostream& out, ModletGroup* group);
    void writeMIDIFeedback(std::ostream& out, ModletGroup* group);

    // ---- selections ----
    void saveSingleSelection(Modlet* module, std::ostream& out);
    // The voice copy of a polyphonic container's wrapped group.
    void saveGroupSelection(ModletGroup* group, std::ostream& out, bool includeParameterLinks = true);
    // Selected canvas objects, in selection order.
    void saveSelection(const std::vector<SelectionItem>& objects, std::ostream& out);
    // Builds the document's modules into target; true when the text held an
    // element (and when parsing stopped early, building nothing).
    bool loadSelection(const std::string& text, ModletGroup* target, ModletContext* context,
                       std::vector<Modlet*>* windows, bool forVoices, Modlet** last, bool firstModuleOnly);
    void writeModuleParameterLinks(std::ostream& out, Modlet* module, bool deduplicate,
                                   std::vector<WrittenParameterLink>& written);
    void writeModuleSyncLink(std::ostream& out, Modlet* module);
    void writeModuleMIDIFeedback(std::ostream& out, Modlet* module);

    // ---- element builders and record appliers ----
    Modlet* buildModlet(const TiXmlElement* element, ModletGroup* parent);
    ModletGroup* buildModletGroup(const TiXmlElement* element, ModletGroup* parent);
    Modlet* buildPolyphonyAdapter(const TiXmlElement* element, ModletGroup* parent);
    Modlet* buildDSPAdapter(const TiXmlElement* element, ModletGroup* parent);
    // False (logged) when a channel is not a number from 0 to 2^32 - 1.
    bool readLink(const TiXmlElement* element, ModletLink& link);
    void readParameters(Modlet* module, const TiXmlElement* element);
    void buildGUIForModlet(Modlet* module, const TiXmlElement* element);
    void buildParameterLink(const TiXmlElement* element);
    void buildSyncLink(const TiXmlElement* element);
    void buildMIDIFeedback(const TiXmlElement* element);
    void buildOSCServer(const TiXmlElement* element);
    std::string renameSavedId(const std::string& saved) const;
    // Whether the text is a selection document (root "ModletSelection").
    static bool isSelectionDocument(const std::string& text);
    // Whether it is one that holds a module, group or adapter to build.
    static bool selectionHoldsModule(const std::string& text);

    // ---- SelectionCodec (the polyphonic container's voices) ----
    bool saveSelection(ModletGroup* group, std::ostream& out, bool includeParameterLinks) override;
    bool loadSelection(const std::string& text, ModletGroup* target, ModletContext* context) override;
    // Makes XMLSerializer the core's selection codec and preset file service.
    static void install();

private:
    // written: the names of every module inside the written group (adapters
    // and containers included), gathered once per save.
    bool inWrittenGroup(const std::string& name, const std::unordered_set<std::string>& written, LinkMode mode) const;
    void writeGui(std::ostream& out, Modlet* module, int depth);
    void writeParameterLink(std::ostream& out, const std::string& producer, int32_t producerId,
                            const std::string& listener, int32_t listenerId);
    void applyMediaPool(const TiXmlElement* element);
    void pasteParameterLink(const TiXmlElement* element);
    void pasteSyncLink(const TiXmlElement* element);
    void writeOSCExports(std::ostream& out, const std::set<std::string>* names);
    void buildGroupParameter(const TiXmlElement* element, ModletGroup* group);
    void buildCable(const TiXmlElement* element, ModletGroup* group);
    DSPInfo* parentInfo(ModletGroup* parent) const;
    // The name to build an element under: the saved one, or its preferred
    // replacement when the saved one is taken.
    std::string wantedName(const std::string& saved) const;
    // Gives a module built under a fresh name the wanted one and records
    // the rename.
    void applyName(Modlet* module, const std::string& saved);
    // Drops the module, and everything inside it, from windowsToOpen.
    void forgetWindows(Modlet* module);

    int groupDepth_ = 0;
    // The folder of the layout file being read (empty for documents that
    // are no file, such as a host's state), where its media are looked for.
    std::string documentFolder_;
    // Set when a group lay deeper than the reader builds; the whole layout
    // is then refused rather than loaded with empty groups.
    bool nestedTooDeep_ = false;
};

// Counts the voices built while documents are read on this thread; the
// count starts again with every outermost load.
class VoiceBudget {
public:
    VoiceBudget();
    ~VoiceBudget();
    VoiceBudget(const VoiceBudget&) = delete;
    VoiceBudget& operator=(const VoiceBudget&) = delete;
    // False when the load has used up its voices.
    static bool take(uint64_t voices);
};

}  // namespace taviro
