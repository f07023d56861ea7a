#include "modules/control/ModletFunction.h"

#include "core/DSPInfo.h"
#include "base/Log.h"
#include "base/TextUtils.h"
#include "base/Translate.h"
#include "modules/control/ControlSupport.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace taviro {
namespace {

constexpr const char* setMethod = "function_set";

double back(const std::atomic<double>* values, double a)
{
    const int32_t n = saturatingCast<int32_t>(a);
    return n >= 1 && n <= 4 ? values[n - 1].load(std::memory_order_relaxed) : 0.0;
}

void shift(std::atomic<double>* values, double latest)
{
    for (int k = 3; k > 0; --k)
        values[k].store(values[k - 1].load(std::memory_order_relaxed), std::memory_order_relaxed);
    values[0].store(latest, std::memory_order_relaxed);
}
double prevX(void* h, double a) { return back(static_cast<ModletFunction::History*>(h)->x, a); }
double prevY(void* h, double a) { return back(static_cast<ModletFunction::History*>(h)->y, a); }
double prevZ(void* h, double a) { return back(static_cast<ModletFunction::History*>(h)->z, a); }
double prevR(void* h, double a) { return back(static_cast<ModletFunction::History*>(h)->r, a); }
double nothingBefore(double) { return 0.0; }
double log10Of(double a) { return std::log10(a); }

}  // namespace

void ModletFunction::History::push(float xv, float yv, float zv, float rv) noexcept
{
    shift(x, xv);
    shift(y, yv);
    shift(z, zv);
    shift(r, rv);
}

void ModletFunction::History::clear() noexcept
{
    for (int k = 0; k < 4; ++k) {
        x[k].store(0.0, std::memory_order_relaxed);
        y[k].store(0.0, std::memory_order_relaxed);
        z[k].store(0.0, std::memory_order_relaxed);
        r[k].store(0.0, std::memory_order_relaxed);
    }
}

ModletFunction::ModletFunction(int variant) : recursive_(variant == 1)
{
    setTypeId(recursive_ ? "com.taviro.RecursiveFunction" : "com.taviro.Function");
    assignName(recursive_ ? "Function (Recursive)" : "Function");
    PortCounts counts;
    counts.sampleIn = 3;
    counts.sampleOut = 1;
    setPortCounts(counts);
    setFlags((ModletFlags::defaults & ~ModletFlags::randomize) | ModletFlags::singleSample);
    auto* text = new Parameter(this, formulaId, "f(x,y,z)=", std::string("x+y+z"), ParameterGUIKind::textBox, true, "",
                               ParameterCurve::linear);
    text->setAutomatable(true);
    text->setAttribute("useLargeTextBox", "1");
    text->setAttribute("useLargeTextBoxHeight", "1");
    addParameter(text);
}

ModletFunction::~ModletFunction()
{
    // Nothing processes a module that is being destroyed.
    delete current_.exchange(nullptr);
}

double ModletFunction::roundHalfUp(double a) noexcept { return std::floor(a + 0.5); }

double ModletFunction::truncated(double a) noexcept { return saturatingCast<int32_t>(a); }

void ModletFunction::nameChannels()
{
    const char* in[] = {"Variable x input", "Variable y input", "Variable z input"};
    for (size_t k = 0; k < 3 && k < inputChannels_.size(); ++k)
        inputChannels_[k].name = tr(in[k]);
    if (!outputChannels_.empty())
        outputChannels_[0].name = tr("Function Output");
}

bool ModletFunction::init(ModletContext* context, DSPInfo* dspInfo)
{
    history_.clear();
    return Modlet::init(context, dspInfo);
}

void ModletFunction::stop()
{
    Modlet::stop();
    history_.clear();
}

void ModletFunction::parameterChanged(int id, Parameter* parameter)
{
    Modlet::parameterChanged(id, parameter);
    if (id != formulaId && id != -1)
        return;
    ModletEventChunk command(ModletEvent::moduleCommand);
    command.setModuleName(getUniqueName());
    command.setTexts(translateCommand, "");
    postEvent(ModletEvent::moduleCommand, command);
}

bool ModletFunction::executeCommand(const std::string& command, const std::string& argument)
{
    if (Modlet::executeCommand(command, argument))
        return true;
    if (command != translateCommand)
        return false;
    translate();
    return true;
}

void ModletFunction::translate()
{
    const std::string text = control::parameterValue<std::string>(*this, formulaId);
    std::vector<formula::Function> functions;
    if (recursive_) {
        functions = {{"prevX", nullptr, prevX, &history_, true},
                     {"prevY", nullptr, prevY, &history_, true},
                     {"prevZ", nullptr, prevZ, &history_, true},
                     {"prevR", nullptr, prevR, &history_, true}};
    } else {
        for (const char* name : {"prevX", "prevY", "prevZ", "prevR"})
            functions.push_back({name, nothingBefore, nullptr, nullptr, false});
    }
    functions.push_back({"round", roundHalfUp, nullptr, nullptr, false});
    functions.push_back({"trunc", truncated, nullptr, nullptr, false});
    functions.push_back({"log10", log10Of, nullptr, nullptr, false});
    formula::Translation t = formula::translate(text, "xyz", functions);
    if (!t.formula) {
        // The formula that ran before keeps running.
        LOG_E << getUniqueName() << ": the formula \"" << text << "\" does not translate: " << t.error;
        ModletEventChunk message(ModletEvent::showError);
        message.setModuleName(getUniqueName());
        message.setText(t.error);
        postEvent(ModletEvent::showError, message);
        return;
    }
    formula::Formula* old = current_.exchange(t.formula.release(), std::memory_order_seq_cst);
    // The audio thread marks itself before it loads the pointer, so once it
    // is seen unmarked it can no longer hold the old formula.
    while (old && evaluating_.load(std::memory_order_seq_cst))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    delete old;
    setDisplayName(text);
}

float ModletFunction::evaluate(formula::Formula& f, float x, float y, float z) noexcept
{
    const float r = static_cast<float>(f.value(x, y, z));
    if (recursive_)
        history_.push(x, y, z, r);
    return r;
}

void ModletFunction::process()
{
    const uint32_t n = dspInfo_->blockSize;
    float* out = sampleOutput(0);
    evaluating_.store(true, std::memory_order_seq_cst);
    formula::Formula* f = current_.load(std::memory_order_seq_cst);
    if (!f) {
        evaluating_.store(false, std::memory_order_release);
        std::fill(out, out + n, 0.0f);
        return;
    }
    const float* x = sampleInput(0);
    const float* y = sampleInput(1);
    const float* z = sampleInput(2);
    if (recursive_)
        for (uint32_t i = 0; i < n; ++i)
            out[i] = evaluate(*f, x[i], y[i], z[i]);
    else
        f->values(x, y, z, out, n);
    evaluating_.store(false, std::memory_order_release);
}

void ModletFunction::processSample()
{
    evaluating_.store(true, std::memory_order_seq_cst);
    formula::Formula* f = current_.load(std::memory_order_seq_cst);
    sampleOutputValue(0) =
        f ? evaluate(*f, sampleInputValue(0), sampleInputValue(1), sampleInputValue(2)) : 0.0f;
    evaluating_.store(false, std::memory_order_release);
}

void ModletFunction::getOSCMethodNames(std::vector<std::string>& out)
{
    Modlet::getOSCMethodNames(out);
    out.push_back(setMethod);
}

bool ModletFunction::getOSCMethodHelp(const std::string& method, std::string& help)
{
    if (Modlet::getOSCMethodHelp(method, help))
        return true;
    if (method != setMethod)
        return false;
    help = "Set the function:\n[string]";
    return true;
}

void ModletFunction::handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
{
    if (control::oscMethod(address) != setMethod) {
        Modlet::handleOSCMessage(address, arguments);
        return;
    }
    Parameter* p = getParameter(formulaId);
    if (!p || arguments.empty() || arguments[0].type != OSCArgument::string) {
        refuseOSCMessage(address, "takes a formula as a text, and the message carries none");
        return;
    }
    setParameter(p, arguments[0].stringValue);
    fireParameterUpdate(p, true);
}

}  // namespace taviro
