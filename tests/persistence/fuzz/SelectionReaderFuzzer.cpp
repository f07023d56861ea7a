// Selection documents from the clipboard: pasted into a group next to a
// module they may name, as a paste, a replacement or a voice copy.
#include "FuzzSupport.h"

#include "persistence/XMLSerializer.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace taviro;
    if (size < 1)
        return 0;
    fuzz::setUp();
    fuzz::FuzzContext context;
    auto* target = new ModletGroup(nullptr);
    target->init(&context, context.getDSPInfo());
    target->setUniqueName("FuzzTarget");
    if (Modlet* neighbour = fuzz::makeModule(context, "com.taviro.fuzz.Module")) {
        neighbour->setUniqueName("FuzzNeighbour");
        target->addModlet(neighbour);
    }
    const bool forVoices = data[0] & 1;
    const bool firstOnly = data[0] & 2;
    std::vector<Modlet*> windows;
    Modlet* last = nullptr;
    {
        XMLSerializer reader;
        reader.loadSelection(std::string(reinterpret_cast<const char*>(data + 1), size - 1), target, &context,
                             &windows, forVoices, &last, firstOnly);
    }
    XMLSerializer writer;
    std::ostringstream out;
    writer.saveGroupSelection(target, out);
    delete target;
    return 0;
}
