#include "platform/formula/Formula.h"

#include "base/Log.h"
#include "base/SystemLibrary.h"

#include <muParserDLL.h>


#include <mutex>

namespace taviro::formula {
namespace {

// muparser, through its C interface, opened at the first translation: most
// layouts have no formula and need not pay for loading it.
#define MODLET_MUP_FUNCTIONS(X) \
    X(mupCreate)                \
    X(mupRelease)               \
    X(mupSetExpr)               \
    X(mupEval)                  \
    X(mupDefineVar)             \
    X(mupDefineFun1)            \
    X(mupDefineFunUserData1)    \
    X(mupError)                 \
    X(mupGetErrorMsg)           \
    X(mupGetErrorPos)

struct Library {
    void* handle = nullptr;
#define MODLET_MUP_POINTER(f) decltype(&::f) f = nullptr;
    MODLET_MUP_FUNCTIONS(MODLET_MUP_POINTER)
#undef MODLET_MUP_POINTER
};

struct LibraryState {
    std::mutex mutex;
    std::string name = "libmuparser.so.2";
    bool tried = false;
    Library library;
    int formulas = 0;  // Formula objects alive
};

LibraryState& state()
{
    static LibraryState s;
    return s;
}

// With the state's lock held. Null when the library cannot be used.
const Library* library()
{
    LibraryState& s = state();
    if (!s.tried) {
        s.tried = true;
        Library l;
        SystemLibrary lib("Formula", "formulas do not translate");
        if (!lib.open(s.name))
            return nullptr;
        bool bound = true;
#define MODLET_MUP_BIND(f) bound = bound && lib.bind(#f, l.f);
        MODLET_MUP_FUNCTIONS(MODLET_MUP_BIND)
#undef MODLET_MUP_BIND
        if (!lib.finish(bound))
            return nullptr;
        l.handle = lib.handle();
        s.library = l;
    }
    return s.library.handle ? &s.library : nullptr;
}

}  // namespace

struct Formula::Parser {
    const Library* mu = nullptr;
    muParserHandle_t handle = nullptr;
    double variables[3] = {0.0, 0.0, 0.0};

    ~Parser()
    {
        if (handle)
            mu->mupRelease(handle);
    }
};

Formula::Formula() : parser_(std::make_unique<Parser>())
{
    LibraryState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.formulas;
    parser_->mu = library();
}

Formula::~Formula()
{
    parser_.reset();
    LibraryState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.formulas;
}

bool setLibraryName(const std::string& name)
{
    LibraryState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.formulas > 0)
        return false;
    // A library once opened stays: its own caches live in it.
    s.library = {};
    s.tried = false;
    s.name = name;
    return true;
}

double Formula::value(float x, float y, float z) noexcept
{
    Parser& p = *parser_;
    p.variables[0] = x;
    p.variables[1] = y;
    p.variables[2] = z;
    // The library catches its own errors and gives 0; translation already
    // evaluated once, so none is expected here.
    return p.mu->mupEval(p.handle);
}

void Formula::values(const float* x, const float* y, const float* z, float* out, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(value(x ? x[i] : 0.0f, y ? y[i] : 0.0f, z ? z[i] : 0.0f));
}

Translation translate(const std::string& text, const std::string& variables, const std::vector<Function>& functions)
{
    Translation result;
    std::unique_ptr<Formula> f(new Formula());
    f->text_ = text;
    Formula::Parser& p = *f->parser_;
    if (!p.mu) {
        result.errorPosition = 0;
        result.error = "The formula library could not be loaded";
        return result;
    }
    const Library& mu = *p.mu;
    p.handle = mu.mupCreate(muBASETYPE_FLOAT);
    // Every call records the first error it meets; the steps stop there.
    auto failed = [&] {
        if (!mu.mupError(p.handle))
            return false;
        const int position = mu.mupGetErrorPos(p.handle);
        result.errorPosition = position >= 0 ? position : 0;
        const char* message = mu.mupGetErrorMsg(p.handle);
        result.error = message ? message : "";
        if (result.error.empty())
            result.error = "The formula could not be translated";
        return true;
    };
    if (!p.handle) {
        result.errorPosition = 0;
        result.error = "The formula could not be translated";
        return result;
    }
    for (size_t k = 0; k < variables.size() && k < 3; ++k) {
        const char name[2] = {variables[k], '\0'};
        mu.mupDefineVar(p.handle, name, &p.variables[k]);
        if (failed())
            return result;
    }
    for (const Function& fn : functions) {
        if (fn.withUser)
            mu.mupDefineFunUserData1(p.handle, fn.name.c_str(), fn.withUser, fn.user, !fn.varying);
        else if (fn.plain)
            mu.mupDefineFun1(p.handle, fn.name.c_str(), fn.plain, !fn.varying);
        if (failed())
            return result;
    }
    mu.mupSetExpr(p.handle, text.c_str());
    if (failed())
        return result;
    // The first evaluation compiles the formula to the form later
    // evaluations run without allocating.
    for (double& v : p.variables)
        v = 0.0;
    mu.mupEval(p.handle);
    if (failed())
        return result;
    result.formula = std::move(f);
    return result;
}

}  // namespace taviro::formula
