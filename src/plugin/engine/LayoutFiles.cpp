#include "plugin/engine/LayoutFiles.h"

#include "core/CoreServices.h"
#include "core/ModletGroup.h"
#include "core/base/Log.h"
#include "persistence/XMLSerializer.h"
#include "plugin/engine/ModletInstance.h"

#include <tinyxml.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace taviro {
namespace {

class ProvisionalLayoutCodec : public LayoutFileCodec {
public:
    ModletGroup* load(const std::string& path, ModletContext* context, std::vector<Modlet*>*) override
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            LOG_E << "layout: cannot read " << path;
            return nullptr;
        }
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size <= 0 || static_cast<uint64_t>(size) > maxLayoutFileBytes) {
            LOG_E << "layout: unusable size of " << path;
            return nullptr;
        }
        in.seekg(0);
        std::string text(static_cast<size_t>(size), '\0');
        in.read(text.data(), size);
        if (!in) {
            LOG_E << "layout: short read of " << path;
            return nullptr;
        }
        TiXmlDocument doc;
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
        const TiXmlElement* root = doc.RootElement();
        if (doc.Error() || !root || std::strcmp(root->Value(), "BoardLayout") != 0) {
            LOG_E << "layout: not a layout document: " << path;
            return nullptr;
        }
        const TiXmlElement* group = nullptr;
        for (const TiXmlElement* e = root->FirstChildElement("ModletGroup"); e; e = e->NextSiblingElement("ModletGroup"))
            group = e;
        if (!group)
            return nullptr;
        std::ostringstream selection;
        selection << "<ModletSelection>\n" << *group << "\n";
        for (const TiXmlElement* e = root->FirstChildElement("ParameterLink"); e;
             e = e->NextSiblingElement("ParameterLink"))
            selection << *e << "\n";
        selection << "</ModletSelection>";

        SelectionCodec* codec = services::selectionCodec();
        if (!codec) {
            XMLSerializer::install();
            codec = services::selectionCodec();
        }
        ModletGroup holder;
        holder.init(context, context ? context->getDSPInfo() : nullptr);
        if (!codec || !codec->loadSelection(selection.str(), &holder, context))
            return nullptr;
        ModletGroup* built = nullptr;
        for (auto& [name, child] : holder.getChildren())
            if (auto* g = dynamic_cast<ModletGroup*>(child))
                built = g;
        if (!built)
            return nullptr;
        holder.removeModlet(built->uniqueName(), false, false);
        built->setParent(nullptr);
        const char* offline = root->Attribute("offline");
        if (offline && std::strcmp(offline, "true") == 0)
            if (auto* instance = dynamic_cast<ModletInstance*>(context))
                instance->setOffline(true);
        return built;
    }

    bool save(ModletGroup* root, const std::string& path, ModletContext* context, bool) override
    {
        SelectionCodec* codec = services::selectionCodec();
        if (!codec) {
            XMLSerializer::install();
            codec = services::selectionCodec();
        }
        if (!root || !codec)
            return false;
        std::ostringstream body;
        if (!codec->saveSelection(root, body, true))
            return false;
        std::string text = body.str();
        const std::string open = "<ModletSelection>";
        const std::string close = "</ModletSelection>";
        const size_t a = text.find(open);
        const size_t b = text.rfind(close);
        if (a == std::string::npos || b == std::string::npos || b < a)
            return false;
        std::string head = "<BoardLayout xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                           "xsi:noNamespaceSchemaLocation='Modlet.xsd'";
        if (context && context->isOffline())
            head += " offline=\"true\"";
        head += " scaleFactor=\"-1\">";
        text.replace(b, close.size(), "</BoardLayout>\n");
        text.replace(a, open.size(), head);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out.good()) {
            LOG_E << "XMLSerializer::save failed, filestream is not good (disk full?) ";
            return false;
        }
        return true;
    }
};

ProvisionalLayoutCodec& provisional()
{
    static ProvisionalLayoutCodec codec;
    return codec;
}

LayoutFileCodec*& installed()
{
    static LayoutFileCodec* codec = nullptr;
    return codec;
}

}  // namespace

void setLayoutFileCodec(LayoutFileCodec* codec) { installed() = codec; }

LayoutFileCodec* layoutFileCodec() { return installed() ? installed() : &provisional(); }

}  // namespace taviro
