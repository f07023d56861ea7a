#include "osc/OSCContainer.h"

#include <algorithm>
#include <cstring>

namespace taviro {

// ---- node pool ----

OSCCallbackNodePool::OSCCallbackNodePool(size_t count) : nodes_(count)
{
    for (OSCCallbackNode& n : nodes_)
        give(&n);
}

OSCCallbackNode* OSCCallbackNodePool::take()
{
    OSCCallbackNode* n = free_;
    if (!n)
        return nullptr;
    free_ = n->next;
    --freeCount_;
    n->next = nullptr;
    return n;
}

void OSCCallbackNodePool::give(OSCCallbackNode* node)
{
    node->handler = nullptr;
    node->context = nullptr;
    node->guard = nullptr;
    node->next = free_;
    free_ = node;
    ++freeCount_;
}

// ---- tree ----

OSCContainer::~OSCContainer()
{
    for (OSCContainer* c : children_)
        delete c;
    for (auto& [name, m] : methods_)
        delete m;
}

OSCContainer* OSCContainer::createChild(const std::string& name, OSCContainer* parent)
{
    if (!parent || name.find('/') != std::string::npos)
        return nullptr;
    auto* c = new OSCContainer;
    c->parent_ = parent;
    parent->childNames_.push_back(name);
    parent->children_.push_back(c);
    return c;
}

void OSCContainer::removeChild(OSCContainer* parent, OSCContainer* child)
{
    if (!parent)
        return;
    auto it = std::find(parent->children_.begin(), parent->children_.end(), child);
    if (it == parent->children_.end())
        return;
    const auto index = it - parent->children_.begin();
    parent->children_.erase(it);
    parent->childNames_.erase(parent->childNames_.begin() + index);
    delete child;
}

bool OSCContainer::hasChild(const OSCContainer* container, const std::string& name)
{
    return findChild(container, name) != nullptr;
}

OSCContainer* OSCContainer::findChild(const OSCContainer* container, const std::string& name)
{
    if (!container)
        return nullptr;
    for (size_t i = 0; i < container->childNames_.size(); ++i)
        if (container->childNames_[i] == name)
            return container->children_[i];
    return nullptr;
}

void OSCContainer::addMethod(const std::string& name, OSCContainer* container, OSCMethodHandler handler, void* context,
                             OSCGuard guard)
{
    if (!container || name.find('/') != std::string::npos)
        return;
    auto* m = new OSCMethod;
    m->handlers.push_back(handler);
    m->contexts.push_back(context);
    m->guards.push_back(guard);
    auto it = container->methods_.find(name);
    if (it != container->methods_.end()) {
        delete it->second;
        it->second = m;
    } else {
        container->methods_.emplace(name, m);
    }
    container->methodNames_.push_back(name);
}

void OSCContainer::removeMethod(OSCContainer* container, const std::string& name)
{
    if (!container)
        return;
    auto it = container->methods_.find(name);
    if (it == container->methods_.end())
        return;
    delete it->second;
    container->methods_.erase(it);
    auto n = std::find(container->methodNames_.begin(), container->methodNames_.end(), name);
    if (n != container->methodNames_.end())
        container->methodNames_.erase(n);
}

bool OSCContainer::addMethodHandler(OSCContainer* container, const std::string& name, OSCMethodHandler handler,
                                    void* context, OSCGuard guard)
{
    if (!container)
        return false;
    auto it = container->methods_.find(name);
    if (it == container->methods_.end())
        return false;
    it->second->handlers.push_back(handler);
    it->second->contexts.push_back(context);
    it->second->guards.push_back(guard);
    return true;
}

void OSCContainer::removeMethodHandler(OSCContainer* container, const std::string& name, void* context)
{
    if (!container)
        return;
    auto it = container->methods_.find(name);
    if (it == container->methods_.end())
        return;
    OSCMethod* m = it->second;
    auto c = std::find(m->contexts.begin(), m->contexts.end(), context);
    if (c != m->contexts.end()) {
        const auto index = c - m->contexts.begin();
        m->contexts.erase(c);
        m->handlers.erase(m->handlers.begin() + index);
        m->guards.erase(m->guards.begin() + index);
    }
    if (m->handlers.empty())
        removeMethod(container, name);
}

std::string OSCContainer::nameInParent() const
{
    if (!parent_)
        return {};
    for (size_t i = 0; i < parent_->children_.size(); ++i)
        if (parent_->children_[i] == this)
            return parent_->childNames_[i];
    return {};
}

std::string OSCContainer::path(const OSCContainer* container)
{
    if (!container || !container->parent_)
        return "/";
    return path(container->parent_) + container->nameInParent() + "/";
}

void OSCContainer::renameChild(OSCContainer* parent, OSCContainer* child, const std::string& name)
{
    if (!parent || name.find('/') != std::string::npos)
        return;
    for (size_t i = 0; i < parent->children_.size(); ++i) {
        if (parent->children_[i] == child) {
            parent->childNames_[i] = name;
            return;
        }
    }
}

bool OSCContainer::renameMethod(OSCContainer* container, const std::string& oldName, const std::string& newName)
{
    if (!container || newName.find('/') != std::string::npos || oldName == newName)
        return false;
    auto it = container->methods_.find(oldName);
    if (it == container->methods_.end())
        return false;
    OSCMethod* m = it->second;
    container->methods_.erase(it);
    auto existing = container->methods_.find(newName);
    if (existing != container->methods_.end()) {
        // The new name's own method gives way, as addMethod would.
        delete existing->second;
        existing->second = m;
    } else {
        container->methods_.emplace(newName, m);
    }
    auto n = std::find(container->methodNames_.begin(), container->methodNames_.end(), oldName);
    if (n != container->methodNames_.end())
        *n = newName;
    return true;
}

const OSCMethod* OSCContainer::method(std::string_view name) const
{
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : it->second;
}

// ---- pattern matching ----

namespace {

constexpr long matchStepBudget = 200000;

struct Matcher {
    long steps = 0;

    bool fail() { return ++steps > matchStepBudget; }

    // Set "[...]" at p (p points after "["): advances p past "]".
    static bool matchSet(const char*& p, unsigned char c, bool& ok)
    {
        bool invert = false;
        if (*p == '!') {
            invert = true;
            ++p;
        }
        bool hit = false;
        const char* q = p;
        while (*q && *q != ']') {
            if (q[1] == '-' && q[2] && q[2] != ']') {
                const auto lo = static_cast<unsigned char>(q[0]);
                const auto hi = static_cast<unsigned char>(q[2]);
                if (c >= lo && c <= hi)
                    hit = true;
                q += 3;
            } else {
                if (static_cast<unsigned char>(*q) == c)
                    hit = true;
                ++q;
            }
        }
        if (*q != ']') {
            ok = false;
            return false;
        }
        p = q + 1;
        ok = true;
        return hit != invert;
    }

    bool match(const char* p, const char* s)
    {
        for (;;) {
            if (fail())
                return false;
            switch (*p) {
            case '\0':
                return *s == '\0';
            case '*': {
                while (*p == '*')
                    ++p;
                if (*p == '\0')
                    return true;
                for (const char* t = s;; ++t) {
                    if (match(p, t))
                        return true;
                    if (*t == '\0' || steps > matchStepBudget)
                        return false;
                }
            }
            case '?':
                if (*s == '\0')
                    return false;
                ++p;
                ++s;
                break;
            case '[': {
                if (*s == '\0')
                    return false;
                ++p;
                bool ok = false;
                if (!matchSet(p, static_cast<unsigned char>(*s), ok))
                    return false;
                ++s;
                break;
            }
            case '{': {
                const char* close = std::strchr(p, '}');
                if (!close)
                    return false;
                const char* rest = close + 1;
                const char* option = p + 1;
                for (;;) {
                    const char* optionEnd = option;
                    while (optionEnd < close && *optionEnd != ',')
                        ++optionEnd;
                    const size_t n = static_cast<size_t>(optionEnd - option);
                    if (std::strncmp(option, s, n) == 0 && match(rest, s + n))
                        return true;
                    if (fail() || optionEnd >= close)
                        return false;
                    option = optionEnd + 1;
                }
            }
            case ']':
            case '}':
                return false;
            case '\\':
                if (p[1] == '\0' || *s != p[1])
                    return false;
                p += 2;
                ++s;
                break;
            default:
                if (*p != *s)
                    return false;
                ++p;
                ++s;
                break;
            }
        }
    }
};

}  // namespace

bool matchOSCPattern(const char* pattern, const char* name)
{
    if (!pattern || !name)
        return false;
    Matcher m;
    return m.match(pattern, name);
}

namespace {

// A segment without pattern characters matches only its own text.
bool isLiteral(const char* segment) { return std::strpbrk(segment, "*?[]{}\\") == nullptr; }

void takeHandlers(const OSCMethod* method, OSCCallbackNodePool& pool, OSCCallbackNode*& list)
{
    for (size_t k = 0; k < method->handlers.size(); ++k) {
        OSCCallbackNode* n = pool.take();
        if (!n)
            continue;
        n->handler = method->handlers[k];
        n->context = method->contexts[k];
        n->guard = method->guards[k];
        n->next = list;
        list = n;
    }
}

}  // namespace

OSCCallbackNode* dispatchOSCAddress(char* pattern, OSCContainer* container, OSCCallbackNodePool& pool)
{
    if (!container || !pattern)
        return nullptr;
    char* slash = std::strchr(pattern, '/');
    OSCCallbackNode* list = nullptr;
    if (slash) {
        *slash = '\0';
        const bool literal = isLiteral(pattern);
        const auto& names = container->childNames();
        const auto& children = container->children();
        for (size_t i = 0; i < children.size(); ++i) {
            if (literal ? names[i] != pattern : !matchOSCPattern(pattern, names[i].c_str()))
                continue;
            OSCCallbackNode* sub = dispatchOSCAddress(slash + 1, children[i], pool);
            if (!sub)
                continue;
            OSCCallbackNode* tail = sub;
            while (tail->next)
                tail = tail->next;
            tail->next = list;
            list = sub;
        }
        *slash = '/';
        return list;
    }
    if (isLiteral(pattern)) {
        if (const OSCMethod* method = container->method(pattern))
            takeHandlers(method, pool, list);
        return list;
    }
    for (const auto& [name, method] : container->methods())
        if (matchOSCPattern(pattern, name.c_str()))
            takeHandlers(method, pool, list);
    return list;
}

}  // namespace taviro
