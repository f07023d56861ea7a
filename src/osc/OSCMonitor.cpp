#include "osc/OSCMonitor.h"

#include <algorithm>

namespace taviro {

OSCMonitor::OSCMonitor() = default;

OSCMonitor::~OSCMonitor() = default;

void OSCMonitor::setEnabled(bool on, OSCMonitorView* from)
{
    enabled_.store(on);
    for (Window& w : windows_)
        if (w.view != from)
            w.view->setMonitoringShown(on);
}

void OSCMonitor::add(Lines& list, const std::string& line)
{
    if (!isEnabled())
        return;
    MutexLock lock(list.lock);
    if (list.lines.size() >= maxPendingLines) {
        dropped_.fetch_add(1);
        return;
    }
    list.lines.push_back(line);
}

void OSCMonitor::addIncoming(const std::string& line) { add(incoming_, line); }
void OSCMonitor::addOutgoing(const std::string& line) { add(outgoing_, line); }
void OSCMonitor::addNonProcessed(const std::string& line) { add(nonProcessed_, line); }

void OSCMonitor::addWindow(OSCMonitorView* view)
{
    if (!view)
        return;
    for (const Window& w : windows_)
        if (w.view == view)
            return;
    windows_.push_back({view, {0, 0, 0}});
}

void OSCMonitor::removeWindow(OSCMonitorView* view)
{
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [view](const Window& w) { return w.view == view; }),
                   windows_.end());
}

OSCMonitor::Lines& OSCMonitor::listOf(OSCMonitorPane pane)
{
    switch (pane) {
    case OSCMonitorPane::nonProcessed:
        return nonProcessed_;
    case OSCMonitorPane::incoming:
        return incoming_;
    case OSCMonitorPane::outgoing:
        break;
    }
    return outgoing_;
}

size_t OSCMonitor::pendingCount(OSCMonitorPane pane)
{
    Lines& list = listOf(pane);
    MutexLock lock(list.lock);
    return list.lines.size();
}

void OSCMonitor::onGuiIdle(double)
{
    if (!isEnabled())
        return;
    for (OSCMonitorPane pane : {OSCMonitorPane::nonProcessed, OSCMonitorPane::incoming, OSCMonitorPane::outgoing}) {
        std::vector<std::string> moved;
        {
            Lines& list = listOf(pane);
            MutexLock lock(list.lock);
            moved.swap(list.lines);
            list.lines.reserve(50);
        }
        if (moved.empty())
            continue;
        std::string text;
        for (const std::string& line : moved) {
            text += line;
            text += '\n';
        }
        const auto index = static_cast<size_t>(pane);
        for (Window& w : windows_) {
            if (w.counts[index] > paneClearThreshold) {
                w.view->clearPane(pane);
                w.counts[index] = 0;
            }
            w.counts[index] += moved.size();
            w.view->appendToPane(pane, text);
        }
    }
}

}  // namespace taviro
