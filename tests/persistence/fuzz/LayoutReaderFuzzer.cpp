// Layout documents from outside: whatever is read is written back and
// destroyed.
#include "FuzzSupport.h"

#include "persistence/XMLSerializer.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace taviro;
    fuzz::setUp();
    fuzz::FuzzContext context;
    std::vector<Modlet*> windows;
    ModletGroup* root = nullptr;
    {
        XMLSerializer reader;
        root = reader.loadText(std::string(reinterpret_cast<const char*>(data), size), &context, &windows);
    }
    if (root) {
        XMLSerializer writer;
        std::ostringstream out;
        writer.save(root, out, &context, true);
        delete root;
    }
    return 0;
}
