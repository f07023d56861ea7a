#pragma once
// Writer and reader of selection documents (root ModletSelection): a group
// with its modules, links, exported parameters and the parameter links
// inside it. Edit commands and the polyphonic container exchange sets of
// modules through them. GUI thread.
#include "core/CoreServices.h"

#include <iosfwd>
#include <map>
#include <string>

class TiXmlElement;

namespace taviro {

class ModletGroup;
class Modlet;
class ModletContext;

class XMLSerializer : public SelectionCodec {
public:
    bool saveSelection(ModletGroup* group, std::ostream& out, bool includeParameterLinks) override;
    bool loadSelection(const std::string& text, ModletGroup* target, ModletContext* context) override;

    // Makes this serializer the one the core uses for selections.
    static void install();

private:
    void writeGroup(std::ostream& out, ModletGroup* group, int depth);
    void writeModule(std::ostream& out, Modlet* module, int depth);
    void writeParameters(std::ostream& out, Modlet* module, int depth);
    ModletGroup* readGroup(const TiXmlElement* element, ModletGroup* parent, ModletContext* context);
    Modlet* readModule(const TiXmlElement* element, ModletGroup* parent, ModletContext* context);
    void readParameters(const TiXmlElement* element, Modlet* module);
    std::string renamed(const std::string& saved) const;

    std::map<std::string, std::string> renames_;
};

}  // namespace taviro
