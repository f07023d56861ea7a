#include "plugin/engine/LayoutFiles.h"

#include "core/ModletGroup.h"
#include "base/Log.h"
#include "devices/DeviceLayoutAccess.h"
#include "media/MediaPool.h"
#include "osc/OSCLayoutAccess.h"
#include "parameters/ParameterModuleKinds.h"
#include "persistence/LayoutServices.h"
#include "persistence/XMLSerializer.h"
#include "plugin/engine/DSPAdapter.h"

#include <filesystem>
#include <sstream>

namespace taviro {
namespace {

// The process-wide media pool as the layout readers and writers see it.
// Their codes differ from the pool's own: 0 is a failure there and any
// code above 5 means loaded.
class EngineMediaPool : public MediaPoolAccess {
public:
    void getAllFiles(std::vector<std::string>& out) override
    {
        if (MediaPool* pool = MediaPool::getInstance())
            pool->getAllFiles(out);
    }

    int load(const std::string& path) override
    {
        MediaPool* pool = MediaPool::getInstance();
        if (!pool)
            return 0;
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status))
            return MediaPool::fileNotFound;
        // A device or a pipe named by a layout would block the GUI thread.
        if (!std::filesystem::is_regular_file(status)) {
            LOG_E << "Mediapool: " << path << " is not a regular file";
            return MediaPool::loadFailed;
        }
        switch (const int result = pool->load(path)) {
        case MediaPool::loaded:
            return 6;
        case MediaPool::outOfMemoryOrCancelled:
            return 0;
        default:
            return result;
        }
    }
};

class EngineAdapterMaker : public DSPAdapterMaker {
public:
    Modlet* createDSPAdapter(ModletContext* context, ModletGroup* group, const DSPInfo& settings, bool resampling,
                             double multiplier) override
    {
        return new DSPAdapter(context, group, &settings, resampling, multiplier);
    }
};

}  // namespace

ModletGroup* loadLayoutFile(const std::string& path, ModletContext* context, std::vector<Modlet*>* shownWindows)
{
    installEngineLayoutServices();
    XMLSerializer reader;
    return reader.load(path, context, shownWindows);
}

ModletGroup* loadLayoutText(const std::string& bytes, ModletContext* context, std::vector<Modlet*>* shownWindows)
{
    installEngineLayoutServices();
    XMLSerializer reader;
    return reader.loadText(bytes, context, shownWindows);
}

ModletGroup* loadLayoutDocument(const TiXmlDocument& document, ModletContext* context, std::vector<Modlet*>* shownWindows)
{
    installEngineLayoutServices();
    XMLSerializer reader;
    return reader.loadDocument(document, context, shownWindows);
}

bool saveLayoutText(ModletGroup* root, std::string& bytes, ModletContext* context)
{
    bytes.clear();
    if (!root)
        return false;
    installEngineLayoutServices();
    XMLSerializer writer;
    writer.useNameRegistry = false;
    std::ostringstream out(std::ios::binary);
    if (!writer.save(root, out, context, true) || !out)
        return false;
    bytes = std::move(out).str();
    return true;
}

bool saveLayoutFile(ModletGroup* root, const std::string& path, ModletContext* context)
{
    if (!root)
        return false;
    installEngineLayoutServices();
    XMLSerializer writer;
    writer.useNameRegistry = false;
    return writer.save(root, path, context, true);
}

void installEngineLayoutServices()
{
    static EngineMediaPool media;
    static EngineAdapterMaker adapters;
    if (!layoutServices::mediaPool())
        layoutServices::setMediaPool(&media);
    if (!layoutServices::dspAdapterMaker())
        layoutServices::setDSPAdapterMaker(&adapters);
    installOSCLayoutAccess();
    installDeviceLayoutAccess();
    installParameterModuleKinds();
    if (!services::selectionCodec())
        XMLSerializer::install();
}

}  // namespace taviro
