#include "base/Translate.h"

#include "base/SharedState.h"

#include <atomic>

namespace taviro {
namespace {

std::atomic<Translator>& installed()
{
    static shared::Slot<std::atomic<Translator>> slot("base.translator");
    return slot.get();
}

}  // namespace

void setTranslator(Translator translator) { installed().store(translator); }

std::string tr(const char* text)
{
    if (!text)
        return {};
    if (Translator t = installed().load())
        return t(text);
    return text;
}

}  // namespace taviro
