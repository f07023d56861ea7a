#include "osc/OSCClient.h"

#include "settings/ConfigStore.h"
#include "core/Modlet.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "osc/OSCClientThread.h"
#include "osc/OSCServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace taviro {

// Senders only try the reader lock; a writer (a GUI edit) makes them drop.
class OSCClient::ReadTry {
public:
    explicit ReadTry(pthread_rwlock_t& l) : l_(l), held_(pthread_rwlock_tryrdlock(&l) == 0) {}
    ~ReadTry()
    {
        if (held_)
            pthread_rwlock_unlock(&l_);
    }
    bool held() const { return held_; }

private:
    pthread_rwlock_t& l_;
    bool held_;
};

class OSCClient::WriteLock {
public:
    explicit WriteLock(pthread_rwlock_t& l) : l_(l) { pthread_rwlock_wrlock(&l_); }
    ~WriteLock() { pthread_rwlock_unlock(&l_); }

private:
    pthread_rwlock_t& l_;
};

namespace {

constexpr int stopPollMs = 10;
constexpr int stopPollLimit = 500;

// Appends text to a fixed buffer; false when it does not fit.
struct AddressBuffer {
    char text[oscWriteBufferBytes];
    size_t length = 0;
    bool ok = true;

    void append(std::string_view s, bool sanitise)
    {
        if (!ok || length + s.size() >= sizeof text) {
            ok = false;
            return;
        }
        for (char c : s) {
            if (sanitise && isOSCPatternCharacter(c))
                c = '_';
            text[length++] = c;
        }
        text[length] = '\0';
    }
    std::string_view view() const { return {text, length}; }
};

bool validServerText(const std::string& text) { return !text.empty() && text.find(';') == std::string::npos; }

// The value of a parameter as text, as Parameter::getValue would give it,
// written into a fixed buffer.
void valueText(const Parameter* p, char* out, size_t size)
{
    out[0] = '\0';
    switch (p->getType()) {
    case ParameterType::number: {
        double v = 0.0;
        p->getValue(v);
        if (p->getPrecision() != 0) {
            const double t = static_cast<double>(saturatingCast<int64_t>(v));
            if (std::fabs(t - v) <= 2.220446049250313e-16)
                std::snprintf(out, size, "%.1f", v);
            else if (std::fabs(v) >= 1e12 || std::fabs(v) <= 1e-6)
                std::snprintf(out, size, "%.16e", v);
            else
                std::snprintf(out, size, "%f", v);
            return;
        }
        const double rounded = Parameter::roundBehavior() ? std::nearbyint(v) : std::trunc(v);
        const auto& choices = p->getChoices();
        if (p->hasChoices() && v >= 0.0 && rounded < static_cast<double>(choices.size()))
            copyBounded(out, size, choices[static_cast<size_t>(rounded)]);
        else
            std::snprintf(out, size, "%ld", saturatingCast<long>(rounded));
        return;
    }
    case ParameterType::text:
        p->copyText(out, size);
        return;
    case ParameterType::boolean: {
        bool b = false;
        p->getValue(b);
        copyBounded(out, size, b ? "1" : "0");
        return;
    }
    case ParameterType::integer: {
        int32_t i = 0;
        p->getValue(i);
        const auto& choices = p->getChoices();
        if (p->hasChoices() && i >= 0 && static_cast<size_t>(i) < choices.size())
            copyBounded(out, size, choices[static_cast<size_t>(i)]);
        else
            std::snprintf(out, size, "%d", i);
        return;
    }
    }
}

}  // namespace

OSCClient::OSCClient() : sendState_(std::make_shared<OSCSendState>(packetPoolSize))
{
    pthread_rwlock_init(&lock_, nullptr);
    NameChangeBroadcaster::add(this);
    readServers();
    int on = 0;
    readConfigInt("OSC.client", on);
    if (on == 1) {
        startThread();
        enabled_.store(true);
    }
    int normalize = 0;
    readConfigInt("OSC.normalizeParameterValuesOut", normalize);
    normalize_.store(normalize == 1);
    LOG_I << "OSCClient - normalizeParameterValues: " << (normalize == 1 ? 1 : 0);
    int alternate = 0;
    readConfigInt("OSC.alternateTimestamps", alternate);
    alternateTimestamps_ = alternate == 1;
    LOG_I << "OSCClient - alternateTimestamps: " << (alternateTimestamps_ ? 1 : 0);
    services::setOSCClient(this);
}

OSCClient::~OSCClient()
{
    if (services::oscClient() == this)
        services::setOSCClient(nullptr);
    NameChangeBroadcaster::remove(this);
    {
        WriteLock lock(lock_);
        enabled_.store(false);
    }
    stopThread();
    for (auto& [name, group] : groups_)
        if (Modlet::findModlet(name) == group)
            group->removeGroupListener(this);
    {
        WriteLock lock(lock_);
        for (auto& [id, entry] : servers_)
            retire(entry.target);
        servers_.clear();
        exports_.clear();
        // Targets still in use by a send thread that did not end stay.
        reclaimRetiredNoLock();
    }
    pthread_rwlock_destroy(&lock_);
}

uint64_t OSCClient::sentPackets() const { return sendState_ ? sendState_->sent.load() : 0; }

// ---- switches ----

void OSCClient::startThread()
{
    if (threadRunning_)
        return;
    if (sendState_->finished.load() || sendState_->stop.load())
        sendState_ = std::make_shared<OSCSendState>(packetPoolSize);
    auto* thread = new OSCClientThread(sendState_);
    if (!thread->start()) {
        delete thread;
        return;
    }
    threadRunning_ = true;
}

void OSCClient::stopThread()
{
    if (!threadRunning_)
        return;
    threadRunning_ = false;
    OSCSendState& s = *sendState_;
    OSCClientThread::die(s);
    for (int i = 0; i < stopPollLimit && !s.finished.load(); ++i)
        usleep(stopPollMs * 1000);
    if (!s.finished.load()) {
        LOG_E << "OSCClient: the send thread did not end; it is left behind";
        sendState_ = std::make_shared<OSCSendState>(packetPoolSize);
    }
    WriteLock lock(lock_);
    reclaimRetiredNoLock();
}

void OSCClient::setEnabled(bool on)
{
    if (on) {
        if (threadRunning_)
            return;
        startThread();
        WriteLock lock(lock_);
        enabled_.store(true);
        return;
    }
    if (!enabled_.load())
        return;
    {
        // No sender is between its check and its queueing once this holds.
        WriteLock lock(lock_);
        enabled_.store(false);
    }
    stopThread();
}

void OSCClient::setNormalizeParameterValues(bool normalize)
{
    normalize_.store(normalize);
    LOG_I << "OSCClient - normalizeParameterValues: " << (normalize ? 1 : 0);
}

// ---- targets ----

OSCServerTarget* OSCClient::openServerTarget(const std::string& name, const std::string& address, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found) {
        LOG_E << "OSCClient: Couldn't decipher host name " << address;
        return nullptr;
    }
    auto* t = new OSCServerTarget;
    t->name = name;
    t->address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    t->address.sin_family = AF_INET;
    t->address.sin_port = htons(static_cast<uint16_t>(port));
    freeaddrinfo(found);
    t->socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (t->socket < 0) {
        LOG_E << "OSCClient: unable to make socket " << address << " : " << port << " with error " << errno;
        delete t;
        return nullptr;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (bind(t->socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        LOG_E << "OSCClient: could not bind " << address << " : " << port << " with error " << errno;
        close(t->socket);
        delete t;
        return nullptr;
    }
    // The send thread must never block on a full socket buffer.
    fcntl(t->socket, F_SETFL, fcntl(t->socket, F_GETFL) | O_NONBLOCK);
    return t;
}

void OSCClient::retire(OSCServerTarget* target)
{
    if (target)
        retired_.push_back(target);
}

void OSCClient::reclaimRetiredNoLock()
{
    auto keep = std::remove_if(retired_.begin(), retired_.end(), [](OSCServerTarget* t) {
        if (t->uses.load() != 0)
            return false;
        close(t->socket);
        delete t;
        return true;
    });
    retired_.erase(keep, retired_.end());
}

void OSCClient::writeServersNoLock()
{
    std::string text;
    for (const auto& [id, e] : servers_) {
        text += std::to_string(id) + ";" + e.name + ";" + e.address + ";" + std::to_string(e.port) + ";";
    }
    writeConfigString("OSC.servers", text);
}

void OSCClient::readServers()
{
    std::string text;
    readConfigString("OSC.servers", text);
    std::vector<std::string> tokens;
    if (!text.empty())
        split(text, ";", tokens);
    long id = -1, port = -1;
    std::string name, address;
    int field = 0;
    WriteLock lock(lock_);
    for (const std::string& token : tokens) {
        switch (field) {
        case 0:
            id = std::strtol(token.c_str(), nullptr, 10);
            break;
        case 1:
            name = token;
            break;
        case 2:
            address = token;
            break;
        default:
            port = std::strtol(token.c_str(), nullptr, 10);
            break;
        }
        if (++field < 4)
            continue;
        if (id == -1 || name.empty() || port == -1 || address.empty() || id < 0 || id > 0x7FFFFFFF)
            return;
        if (port >= 1 && port <= 65535) {
            if (OSCServerTarget* t = openServerTarget(name, address, static_cast<int>(port))) {
                const int key = static_cast<int>(id);
                lastServerId_ = std::max(lastServerId_, key);
                auto it = servers_.find(key);
                if (it != servers_.end()) {
                    retire(it->second.target);
                    servers_.erase(it);
                }
                servers_[key] = ServerEntry{name, address, static_cast<int>(port), t};
            }
        } else {
            LOG_E << "OSCClient: port " << port << " of server " << name << " is not between 1 and 65535";
        }
        id = -1;
        port = -1;
        name.clear();
        address.clear();
        field = 0;
    }
    reclaimRetiredNoLock();
}

bool OSCClient::addServer(const std::string& name, const std::string& address, int port, int& outId,
                          OSCClientListener* except)
{
    if (!validServerText(name) || !validServerText(address)) {
        LOG_E << "OSCClient: server name and address must not be empty nor hold ';': " << name << " " << address;
        return false;
    }
    if (port < 1 || port > 65535) {
        LOG_E << "OSCClient: port " << port << " is not between 1 and 65535";
        return false;
    }
    OSCServerTarget* t = openServerTarget(name, address, port);
    if (!t)
        return false;
    {
        WriteLock lock(lock_);
        const int id = ++lastServerId_;
        servers_[id] = ServerEntry{name, address, port, t};
        outId = id;
        writeServersNoLock();
    }
    for (size_t i = 0; i < windows_.size(); ++i)
        if (windows_[i] != except)
            windows_[i]->serverAdded(name, outId);
    return true;
}

bool OSCClient::changeServer(int id, const std::string& name, const std::string& address, int port,
                             OSCClientListener* except)
{
    if (!validServerText(name) || !validServerText(address) || port < 1 || port > 65535) {
        LOG_E << "OSCClient: refused server settings: " << name << " " << address << " " << port;
        return false;
    }
    {
        WriteLock lock(lock_);
        auto it = servers_.find(id);
        if (it == servers_.end())
            return false;
        OSCServerTarget* t = openServerTarget(name, address, port);
        if (!t)
            return false;
        retire(it->second.target);
        it->second = ServerEntry{name, address, port, t};
        writeServersNoLock();
        reclaimRetiredNoLock();
    }
    for (size_t i = 0; i < windows_.size(); ++i)
        if (windows_[i] != except)
            windows_[i]->serverChanged(name, id);
    return true;
}

bool OSCClient::removeServer(int id, OSCClientListener* except)
{
    {
        WriteLock lock(lock_);
        auto it = servers_.find(id);
        if (it == servers_.end())
            return false;
        retire(it->second.target);
        servers_.erase(it);
        for (auto e = exports_.begin(); e != exports_.end();) {
            if (e->second == id)
                e = exports_.erase(e);
            else
                ++e;
        }
        writeServersNoLock();
        reclaimRetiredNoLock();
    }
    for (size_t i = 0; i < windows_.size(); ++i)
        if (windows_[i] != except)
            windows_[i]->serverRemoved(id);
    return true;
}

void OSCClient::getServerIds(std::vector<int>& out)
{
    pthread_rwlock_rdlock(&lock_);
    for (const auto& [id, e] : servers_)
        out.push_back(id);
    pthread_rwlock_unlock(&lock_);
}

bool OSCClient::getServer(int id, std::string& name, std::string& address, int& port)
{
    pthread_rwlock_rdlock(&lock_);
    auto it = servers_.find(id);
    const bool found = it != servers_.end();
    if (found) {
        name = it->second.name;
        address = it->second.address;
        port = it->second.port;
    }
    pthread_rwlock_unlock(&lock_);
    return found;
}

void OSCClient::addConfigWindow(OSCClientListener* window)
{
    if (window && std::find(windows_.begin(), windows_.end(), window) == windows_.end())
        windows_.push_back(window);
}

void OSCClient::removeConfigWindow(OSCClientListener* window)
{
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

// ---- exports ----

bool OSCClient::isExported(const std::string& module, int serverId)
{
    pthread_rwlock_rdlock(&lock_);
    bool found = false;
    auto range = exports_.equal_range(module);
    for (auto it = range.first; it != range.second && !found; ++it)
        found = it->second == serverId;
    pthread_rwlock_unlock(&lock_);
    return found;
}

void OSCClient::cacheModuleNoLock(Modlet* module)
{
    const std::string& key = module->uniqueName();
    prefixes_[key] = moduleAddress(module, "");
    auto& names = parameterNames_[key];
    names.clear();
    std::vector<Parameter*> parameters;
    module->getParameters(parameters);
    for (Parameter* p : parameters)
        names[p->getId()] = sanitizeOSCName(p->getName());
}

void OSCClient::refreshAddressesNoLock()
{
    for (auto& [key, prefix] : prefixes_)
        if (Modlet* m = Modlet::findModlet(key))
            prefix = moduleAddress(m, "");
}

void OSCClient::eraseModuleNoLock(const std::string& module)
{
    exports_.erase(module);
    prefixes_.erase(module);
    parameterNames_.erase(module);
}

bool OSCClient::addExport(const std::string& module, int serverId)
{
    Modlet* m = Modlet::findModlet(module);
    {
        WriteLock lock(lock_);
        if (!servers_.count(serverId))
            return false;
        auto range = exports_.equal_range(module);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == serverId)
                return false;
        exports_.emplace(module, serverId);
        if (m)
            cacheModuleNoLock(m);
    }
    if (m && m->getParentGroup()) {
        ModletGroup* g = m->getParentGroup();
        g->addGroupListener(this);
        groups_[g->getUniqueName()] = g;
    }
    return true;
}

bool OSCClient::removeExport(const std::string& module, int serverId)
{
    WriteLock lock(lock_);
    if (!servers_.count(serverId))
        return false;
    auto range = exports_.equal_range(module);
    if (range.first == range.second)
        return false;
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == serverId) {
            exports_.erase(it);
            break;
        }
    }
    if (!exports_.count(module)) {
        prefixes_.erase(module);
        parameterNames_.erase(module);
    }
    return true;
}

void OSCClient::getExports(std::vector<std::string>& out, int serverId)
{
    pthread_rwlock_rdlock(&lock_);
    if (servers_.count(serverId)) {
        for (const auto& [name, id] : exports_)
            if (id == serverId)
                out.push_back(name);
    }
    pthread_rwlock_unlock(&lock_);
}

void OSCClient::groupChanged(const GroupChange& change)
{
    if (change.kind != GroupChange::moduleRemoved || !change.module)
        return;
    WriteLock lock(lock_);
    eraseModuleNoLock(change.module->getUniqueName());
}

void OSCClient::nameChanged(NamedObject* object, const std::string&, const std::string& newName)
{
    if (!object)
        return;
    if (dynamic_cast<Modlet*>(object)) {
        WriteLock lock(lock_);
        refreshAddressesNoLock();
        return;
    }
    auto* p = dynamic_cast<Parameter*>(object);
    if (!p || !p->getOwnerModule())
        return;
    WriteLock lock(lock_);
    auto it = parameterNames_.find(p->getOwnerModule()->uniqueName());
    if (it != parameterNames_.end())
        it->second[p->getId()] = sanitizeOSCName(newName);
}

std::string OSCClient::moduleAddress(Modlet* module, const std::string& last)
{
    std::vector<std::string> names;
    for (Modlet* m = module; m; m = m->getParentGroup()) {
        if (m != module && !m->getParentGroup())
            break;  // the layout's root group
        if (!m->getName().empty())
            names.push_back(sanitizeOSCName(m->getName()));
    }
    std::string address = "/";
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        address += *it + "/";
    return address + sanitizeOSCName(last);
}

// ---- sending ----

bool OSCClient::queueNoLock(OSCServerTarget* target, std::string_view address,
                            std::span<const OSCClientArgument> arguments)
{
    OSCClientPacket* packet = sendState_->take();
    if (!packet) {
        dropped_.fetch_add(1);
        return false;
    }
    packet->buffer.reset();
    packet->buffer.openBundle(alternateTimestamps_ ? oscTimeTagImmediately : 0);
    if (!packet->buffer.writeMessage(address, arguments)) {
        LOG_E << "OSCClient: message to " << address << " does not fit in a packet; dropped";
        dropped_.fetch_add(1);
        sendState_->recycle(packet);
        return false;
    }
    packet->buffer.endBundle();
    packet->target = target;
    target->uses.fetch_add(1);
    sendState_->queue(packet);
    return true;
}

void OSCClient::sendToExportsNoLock(std::string_view module, const Message* messages, size_t count)
{
    auto range = exports_.equal_range(module);
    for (auto it = range.first; it != range.second; ++it) {
        auto server = servers_.find(it->second);
        if (server == servers_.end() || !server->second.target)
            continue;
        for (size_t i = 0; i < count; ++i)
            queueNoLock(server->second.target, messages[i].address, messages[i].arguments);
    }
}

void OSCClient::parameterChanged(Parameter* p)
{
    if (!p || !enabled_.load(std::memory_order_acquire))
        return;
    Modlet* owner = p->getOwnerModule();
    if (!owner)
        return;
    ReadTry lock(lock_);
    if (!lock.held()) {
        dropped_.fetch_add(1);
        return;
    }
    if (!enabled_.load(std::memory_order_relaxed))
        return;
    const std::string& key = owner->uniqueName();
    if (exports_.find(std::string_view(key)) == exports_.end())
        return;

    AddressBuffer address;
    auto prefix = prefixes_.find(std::string_view(key));
    if (prefix != prefixes_.end())
        address.append(prefix->second, false);
    else
        address.append("/", false);
    auto names = parameterNames_.find(std::string_view(key));
    const std::string* cached = nullptr;
    if (names != parameterNames_.end()) {
        auto n = names->second.find(p->getId());
        if (n != names->second.end())
            cached = &n->second;
    }
    if (cached)
        address.append(*cached, false);
    else
        address.append(p->getName(), true);

    const bool normalize = normalize_.load(std::memory_order_relaxed);
    char text[oscWriteBufferBytes];
    OSCClientArgument value;
    switch (p->getType()) {
    case ParameterType::number:
        if (normalize) {
            value = OSCClientArgument::fromFloat(static_cast<float>(p->valueToNormalized()));
        } else {
            double v = 0.0;
            p->getValue(v);
            const ParameterCurve c = p->getCurve();
            if (c == ParameterCurve::cubedDecibel || c == ParameterCurve::decibelWarped)
                v = v > 0.0 ? 20.0 * std::log10(v) : -9999.0;
            value = OSCClientArgument::fromFloat(static_cast<float>(v));
        }
        break;
    case ParameterType::boolean:
    case ParameterType::integer:
        if (normalize) {
            value = OSCClientArgument::fromFloat(static_cast<float>(p->valueToNormalized()));
        } else {
            int32_t i = 0;
            p->getValue(i);
            value = OSCClientArgument::fromInt(i);
        }
        break;
    case ParameterType::text:
        p->copyText(text, sizeof text);
        value = OSCClientArgument::fromText(text);
        break;
    }
    if (!address.ok) {
        dropped_.fetch_add(1);
        LOG_E << "OSCClient: the address of parameter " << p->getId() << " is too long; dropped";
        return;
    }
    Message messages[2];
    messages[0] = {address.view(), std::span<const OSCClientArgument>(&value, 1)};
    size_t count = 1;
    // Choices also go out as text, right after the value, server by server.
    AddressBuffer textAddress;
    char choiceText[oscWriteBufferBytes];
    OSCClientArgument textArgument;
    if (p->hasChoices() || p->hasAttribute(ParameterAttribute::isDynamicChoice)) {
        valueText(p, choiceText, sizeof choiceText);
        textAddress.append(address.view(), false);
        textAddress.append("_str", false);
        textArgument = OSCClientArgument::fromText(choiceText);
        if (textAddress.ok)
            messages[count++] = {textAddress.view(), std::span<const OSCClientArgument>(&textArgument, 1)};
        else
            dropped_.fetch_add(1);
    }
    sendToExportsNoLock(key, messages, count);
}

void OSCClient::send(const std::string& module, const std::string& address, std::span<const OSCClientArgument> args)
{
    if (!enabled_.load(std::memory_order_acquire))
        return;
    ReadTry lock(lock_);
    if (!lock.held()) {
        dropped_.fetch_add(1);
        return;
    }
    if (!enabled_.load(std::memory_order_relaxed))
        return;
    const Message message{address, args};
    sendToExportsNoLock(module, &message, 1);
}

void OSCClient::sendMIDI(const std::string& module, const std::string& method, std::span<const OSCClientArgument> args)
{
    if (!enabled_.load(std::memory_order_acquire))
        return;
    ReadTry lock(lock_);
    if (!lock.held()) {
        dropped_.fetch_add(1);
        return;
    }
    if (!enabled_.load(std::memory_order_relaxed) || exports_.find(std::string_view(module)) == exports_.end())
        return;
    AddressBuffer address;
    auto prefix = prefixes_.find(std::string_view(module));
    address.append(prefix != prefixes_.end() ? std::string_view(prefix->second) : std::string_view("/"), false);
    address.append(method, true);
    if (!address.ok) {
        dropped_.fetch_add(1);
        return;
    }
    const Message message{address.view(), args};
    sendToExportsNoLock(module, &message, 1);
}

}  // namespace taviro
