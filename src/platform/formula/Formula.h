#pragma once
// Formulas of up to three variables, typed by users: translated once off
// the audio thread, then evaluated as often as wanted. The caller may add
// functions of one argument of its own; a function can receive a pointer
// the caller chose (a module's history, for instance). The translated form
// is private to this layer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace taviro::formula {

// A function of one argument the formula language gets. With `user` set
// the function receives it first; the pointer must outlive every formula
// translated with it.
struct Function {
    std::string name;
    double (*plain)(double) = nullptr;
    double (*withUser)(void*, double) = nullptr;
    void* user = nullptr;
    // The function's result depends on more than its argument (history):
    // calls with a constant argument are never folded.
    bool varying = false;
};

struct Translation;
Translation translate(const std::string& text, const std::string& variables, const std::vector<Function>& functions);

class Formula {
public:
    ~Formula();
    Formula(const Formula&) = delete;
    Formula& operator=(const Formula&) = delete;

    // The formula's value for these variables (those the formula was not
    // translated with are ignored). Division by zero gives an infinity or
    // not-a-number, as the floating-point rules say. Audio thread or any
    // single owner thread at a time; no allocation, no lock.
    double value(float x, float y = 0.0f, float z = 0.0f) noexcept;
    // out[i] = value(x[i], y[i], z[i]) for n samples; null inputs read 0.
    void values(const float* x, const float* y, const float* z, float* out, uint32_t n) noexcept;

    const std::string& text() const { return text_; }

private:
    friend Translation translate(const std::string&, const std::string&, const std::vector<Function>&);
    Formula();
    struct Parser;
    std::unique_ptr<Parser> parser_;
    std::string text_;
};

struct Translation {
    std::unique_ptr<Formula> formula;  // null on failure
    int errorPosition = -1;            // -1 on success
    std::string error;                 // the library's description on failure
};

// Translates `text` with the one-letter variables of `variables` (such as
// "xyz") and the extra functions. Allocates: never on the audio thread.
// Any thread.
Translation translate(const std::string& text, const std::string& variables,
                      const std::vector<Function>& functions);
inline Translation translate(const std::string& text, const std::string& variables)
{
    return translate(text, variables, {});
}

// The formula library is opened at the first translation; without it
// (logged) nothing translates. The library opened at the next first use
// (tests); refused (false) while a formula exists.
bool setLibraryName(const std::string& name);

}  // namespace taviro::formula
