#pragma once
// The checks a value from outside passes before it reaches a parameter.
// Every path that sets a parameter from text (OSC string arguments, layout
// and preset values, module commands) reads the text here, by the rule the
// numeric form of the same path keeps; every window and message that sets
// one bound of a pair checks it here against the other bound. Pure apart
// from the log lines; any thread but the audio thread (they allocate).
#include <string>
#include <string_view>

namespace taviro {

class Parameter;

// Where a number read from text must lie.
enum class TextRange {
    // The parameter's whole range, a value beyond it clamped to it, as a
    // module command clamps a number: layouts, presets and commands.
    clampToRange,
    // The user range, a value outside it refused, as an OSC message with a
    // numeric argument is.
    refuseOutsideUserRange
};

enum class TextRefusal { none, notANumber, overflow, notAWord, outsideInteger, outsideRange };

// Reads text as the value of number, integer or boolean parameter p. A
// number: one finite number by TStringToDouble's rules (an overflow is
// refused, never saturated); for an integer parameter inside 32 bits (never
// wrapped); then inside the range by `range` (a parameter whose minimum is
// not below its maximum has none to keep). A boolean: "true" or "1", "false"
// or "0". out is set only when accepted; clamped says whether the range
// moved it. Text parameters take any text and do not come here.
TextRefusal readParameterText(const Parameter& p, std::string_view text, TextRange range, double& out,
                              bool& clamped);

// The same, logging: an "E:" line for a refusal (the value is then left as
// it was) that begins with `from`, the path the text came by, and an "I:"
// line for a clamp; both name the module, the parameter and the text.
bool parameterValueFromText(const Parameter& p, std::string_view text, TextRange range, const char* from,
                            double& out);

// "not a number", "out of range" (beyond any double), "not true, false, 1
// or 0", "outside 32-bit integers", "outside the range" (empty for none).
const char* textRefusalText(TextRefusal refusal);

// One bound of a pair, a minimum kept strictly below a maximum.
enum class BoundRefusal { none, notANumber, outOfOrder };

// v as the minimum (isMinimum) or the maximum of a pair whose other bound
// is otherBound: refused when it is not finite or would not keep the
// minimum below the maximum.
BoundRefusal checkBound(double v, bool isMinimum, double otherBound);
// Text typed or sent as a bound: one finite number (a 32-bit integer where
// the bounds are whole), then as above. out is set only when accepted.
BoundRefusal checkBound(std::string_view text, bool isMinimum, double otherBound, bool integer, double& out);

}  // namespace taviro
