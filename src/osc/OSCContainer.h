#pragma once
// The tree that maps OSC address patterns to handlers: containers for
// groups, modules and listener path segments; methods for parameters,
// commands, listener addresses and the root's global commands. Every
// operation runs with the server lock held by its caller (edits on the GUI
// thread, dispatch on the receive thread).
//
// Dispatch takes its result nodes from a fixed pool, so it never allocates;
// the handler list comes back in the exact reverse of the natural order
// (containers in list order, methods in name order, handlers in the order
// they were added), and the receive thread calls it in list order.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace taviro {

struct OSCReturnAddress;

// address as received, context, argument byte count, argument bytes, time
// tag, sender (or null). Receive thread, server lock held.
using OSCMethodHandler = void (*)(const char* address, void* context, int32_t argumentLength, const void* arguments,
                                  uint64_t timeTag, const OSCReturnAddress* sender);

// A handler's guard: the structure lock of the instance whose modules it
// reaches (ModletContext::getStructureMutex), held by the receive thread
// while the handler runs; null for a handler that reaches no module. It
// lives while the handler is in the tree: the instance's modules leave the
// tree before it goes.
using OSCGuard = std::recursive_mutex*;

struct OSCMethod {
    std::vector<OSCMethodHandler> handlers;
    std::vector<void*> contexts;
    std::vector<OSCGuard> guards;
};

struct OSCCallbackNode {
    OSCMethodHandler handler = nullptr;
    void* context = nullptr;
    OSCGuard guard = nullptr;
    OSCCallbackNode* next = nullptr;
};

// A fixed pool of result nodes; one per receive thread.
class OSCCallbackNodePool {
public:
    explicit OSCCallbackNodePool(size_t count);
    OSCCallbackNode* take();
    void give(OSCCallbackNode* node);
    size_t freeCount() const { return freeCount_; }
    size_t capacity() const { return nodes_.size(); }

private:
    std::vector<OSCCallbackNode> nodes_;
    OSCCallbackNode* free_ = nullptr;
    size_t freeCount_ = 0;
};

class OSCContainer {
public:
    OSCContainer() = default;
    ~OSCContainer();
    OSCContainer(const OSCContainer&) = delete;
    OSCContainer& operator=(const OSCContainer&) = delete;

    // A new empty child appended to parent's lists; null for a name with "/".
    static OSCContainer* createChild(const std::string& name, OSCContainer* parent);
    // Removes and destroys child (with everything below it).
    static void removeChild(OSCContainer* parent, OSCContainer* child);
    static bool hasChild(const OSCContainer* container, const std::string& name);
    static OSCContainer* findChild(const OSCContainer* container, const std::string& name);
    // Replaces an existing method of that name (its handlers are dropped).
    static void addMethod(const std::string& name, OSCContainer* container, OSCMethodHandler handler, void* context,
                          OSCGuard guard = nullptr);
    static void removeMethod(OSCContainer* container, const std::string& name);
    static bool addMethodHandler(OSCContainer* container, const std::string& name, OSCMethodHandler handler,
                                 void* context, OSCGuard guard = nullptr);
    static void removeMethodHandler(OSCContainer* container, const std::string& name, void* context);
    // "/" for the root, else the parent's path, the name and "/".
    static std::string path(const OSCContainer* container);
    // Renames a child (first entry of child in the parent's list).
    static void renameChild(OSCContainer* parent, OSCContainer* child, const std::string& name);
    // Moves a method's handlers to a new name; the first listing of the old
    // name takes the new one.
    static bool renameMethod(OSCContainer* container, const std::string& oldName, const std::string& newName);

    OSCContainer* parent() const { return parent_; }
    const std::vector<std::string>& childNames() const { return childNames_; }
    const std::vector<OSCContainer*>& children() const { return children_; }
    const std::vector<std::string>& methodNames() const { return methodNames_; }
    const std::map<std::string, OSCMethod*, std::less<>>& methods() const { return methods_; }
    bool hasMethod(const std::string& name) const { return methods_.count(name) != 0; }
    const OSCMethod* method(std::string_view name) const;
    // The name this container has in its parent's list (empty for the root).
    std::string nameInParent() const;

private:
    OSCContainer* parent_ = nullptr;
    std::vector<std::string> childNames_;
    std::vector<OSCContainer*> children_;
    std::vector<std::string> methodNames_;
    std::map<std::string, OSCMethod*, std::less<>> methods_;
};

// Matches pattern (without its leading "/") from container down. The
// pattern buffer is written to (a NUL in place of each "/" while a segment
// is matched) and restored before returning. Receive thread.
OSCCallbackNode* dispatchOSCAddress(char* pattern, OSCContainer* container, OSCCallbackNodePool& pool);

// One segment against one name, OSC 1.0 pattern rules. Patterns with many
// "*" or "{...}" could take exponential time: the match gives up (false)
// after a bounded number of steps.
bool matchOSCPattern(const char* pattern, const char* name);

}  // namespace taviro
