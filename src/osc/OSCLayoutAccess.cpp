#include "osc/OSCLayoutAccess.h"

#include "osc/OSCClient.h"
#include "persistence/LayoutServices.h"

namespace taviro {
namespace {

class ClientAccess : public OSCClientAccess {
public:
    std::vector<int> getServerIds() override
    {
        std::vector<int> ids;
        if (OSCClient* c = OSCClient::getInstance())
            c->getServerIds(ids);
        return ids;
    }

    std::vector<std::string> getExports(int serverId) override
    {
        std::vector<std::string> names;
        if (OSCClient* c = OSCClient::getInstance())
            c->getExports(names, serverId);
        return names;
    }

    bool getServer(int serverId, std::string& name, std::string& address, unsigned& port) override
    {
        OSCClient* c = OSCClient::getInstance();
        int p = 0;
        if (!c || !c->getServer(serverId, name, address, p))
            return false;
        port = static_cast<unsigned>(p);
        return true;
    }

    int addServer(const std::string& name, const std::string& address, unsigned port) override
    {
        OSCClient* c = OSCClient::getInstance();
        // A port beyond 65535 would wrap into a valid one as an int.
        if (!c || port > 65535)
            return -1;
        int id = -1;
        if (!c->addServer(name, address, static_cast<int>(port), id, nullptr))
            return -1;
        return id;
    }

    void addExport(const std::string& moduleName, int serverId) override
    {
        if (OSCClient* c = OSCClient::getInstance())
            c->addExport(moduleName, serverId);
    }

    void removeExport(const std::string& moduleName, int serverId) override
    {
        if (OSCClient* c = OSCClient::getInstance())
            c->removeExport(moduleName, serverId);
    }
};

}  // namespace

OSCClientAccess& oscLayoutAccess()
{
    static ClientAccess access;
    return access;
}

void installOSCLayoutAccess()
{
    if (!layoutServices::oscClient())
        layoutServices::setOSCClient(&oscLayoutAccess());
}

void uninstallOSCLayoutAccess()
{
    if (layoutServices::oscClient() == &oscLayoutAccess())
        layoutServices::setOSCClient(nullptr);
}

}  // namespace taviro
