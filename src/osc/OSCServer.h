#pragma once
// The OSC server: one address space for every layout of the process, in
// which every published parameter and every module command is a method
// (the module's place in the group hierarchy, then the parameter's or
// command's name), OSC receiving modules add listener addresses, and the
// root holds "mediapool_load" and "mediapool_unload". A UDP receive thread
// matches incoming messages against it and runs the handlers.
//
// The server is off until "OSC.server" is 1 or the window switches it on,
// and it listens on the loopback address unless "OSC.serverAddress" names
// another one ("0.0.0.0" for every interface). It never answers a sender.
//
// Threads: registration, renames, life cycle and window calls on the GUI
// thread (or a thread that holds the layout it registers); handlers on the
// receive thread, with the server lock held and, for a handler that
// reaches a module, the structure of the module's instance (its guard,
// read where the module registers; OSCReceiver.h says how it is taken).
// The lock is not recursive: registration calls from a handler are refused
// with an "E:" line instead of deadlocking.
#include "core/CoreServices.h"
#include "core/NamedObject.h"
#include "base/Singleton.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace taviro {

class OSCContainer;
class Parameter;
class ParameterSource;
class Modlet;
struct OSCReceiveState;
struct OSCReturnAddress;

// What a server window hears of address-space changes. GUI thread.
class OSCAddressSpaceListener {
public:
    virtual ~OSCAddressSpaceListener() = default;
    virtual void containerAdded(const std::string& parentKey, const std::string& key, const std::string& name) = 0;
    virtual void methodAdded(const std::string& key, const std::string& name) = 0;
    virtual void containerRemoved(const std::string& key) = 0;
    virtual void methodRemoved(const std::string& key, const std::string& name) = 0;
    virtual void containerRenamed(const std::string& key, const std::string& newName) = 0;
    virtual void methodRenamed(const std::string& key, const std::string& oldName, const std::string& newName) = 0;
};

// The display-name form used in addresses, the one rule for the server's
// containers and methods and the client's addresses: each character that
// means something in an address pattern (space # * , / ? [ ] { }) becomes _.
bool isOSCPatternCharacter(char c);
std::string sanitizeOSCName(const std::string& name);

class OSCServer : public Singleton<OSCServer>, public NameChangeListener {
public:
    static constexpr int defaultPort = 3211;

    // ---- life cycle and settings (GUI thread) ----
    bool isRunning() const { return enabled_; }
    // True while a receive thread has its socket bound.
    bool isReceiving() const;
    void start();
    void stop();
    // Re-reads the port (and address) and replaces the receive thread only.
    void restartReceiveThread();
    void setNormalizeParameterValues(bool normalize);
    bool normalizeParameterValues() const;

    // ---- registration (GUI thread) ----
    void addParameter(Parameter* parameter);
    void removeParameter(Parameter* parameter);
    bool addCommand(const std::string& moduleKey, const std::string& name, OSCCallback* callback);
    bool removeCommand(const std::string& moduleKey, const std::string& name);
    void removeModule(ParameterSource* source);
    // address without its leading "/".
    bool addAddressListener(const std::string& address, OSCCallback* callback);
    bool removeAddressListener(const std::string& address, OSCCallback* callback);
    void rebuildAddressSpace();
    void nameChanged(NamedObject* object, const std::string& oldName, const std::string& newName) override;

    // ---- window interface (GUI thread) ----
    void addServerWindow(OSCAddressSpaceListener* window);
    void removeServerWindow(OSCAddressSpaceListener* window);
    // key "/" is the root.
    void getMethodNames(const std::string& key, std::vector<std::string>& out);
    void getContainers(const std::string& key, std::map<std::string, std::string>& out);
    void getMethodAddress(const std::string& key, const std::string& method, std::string& out);
    static bool getMethodHelp(const std::string& key, const std::string& method, std::string& out);

    // ---- receive path (tests and the fuzzer feed datagrams directly) ----
    // Handles one datagram as the receive thread does, taking the server
    // lock. False while the server is off. Not on the receive thread.
    bool handleDatagram(const char* bytes, int32_t length, const OSCReturnAddress* sender);
    // Free buffers, items and nodes of the receive pools (leak checks).
    struct PoolLevels {
        int32_t packets = 0, items = 0;
        size_t nodes = 0;
    };
    PoolLevels poolLevels();

    // The port and address the receive thread was last started with.
    int port() const { return port_; }
    const std::string& bindAddress() const { return bindAddress_; }

private:
    friend class Singleton<OSCServer>;
    OSCServer();
    ~OSCServer() override;

    class Hook : public OSCAddressSpace {
    public:
        explicit Hook(OSCServer& s) : server(s) {}
        void addParameter(Parameter* p) override { server.addParameter(p); }
        void removeParameter(Parameter* p) override { server.removeParameter(p); }
        void addCommand(const std::string& m, const std::string& c, OSCCallback* cb) override
        {
            server.addCommand(m, c, cb);
        }
        void removeCommand(const std::string& m, const std::string& c) override { server.removeCommand(m, c); }
        void removeModule(ParameterSource* s) override { server.removeModule(s); }
        OSCServer& server;
    };

    bool refusedOnReceiveThread(const char* what) const;
    void startThread();
    // Ends the receive thread (bounded wait); false when it had to be left.
    bool stopThread();
    OSCContainer* moduleContainer(Modlet* module, bool create);
    OSCContainer* containerOfKey(const std::string& key);
    std::string keyOf(OSCContainer* container) const;
    void forgetModule(Modlet* module);
    void purgeContexts(OSCContainer* container, const std::vector<void*>& contexts);
    static std::string freeChildName(OSCContainer* parent, const std::string& name, OSCContainer* except);
    static std::string freeMethodName(OSCContainer* container, const std::string& name, const std::string& except);

    Hook hook_{*this};
    bool enabled_ = false;
    std::map<std::string, OSCContainer*> containerByKey_;
    std::map<OSCContainer*, std::string> keyByContainer_;
    std::map<OSCContainer*, OSCContainer*> parentByContainer_;
    std::map<std::pair<std::string, int32_t>, std::string> suffixedMethods_;
    OSCContainer* root_ = nullptr;
    std::shared_ptr<OSCReceiveState> state_;
    bool threadRunning_ = false;
    std::vector<OSCAddressSpaceListener*> windows_;
    int port_ = defaultPort;
    std::string bindAddress_ = "127.0.0.1";
};

}  // namespace taviro
