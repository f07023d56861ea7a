#pragma once
// A typed, named value of a module: number, text (or choice list), boolean
// or integer, with a full range, a user range inside it, a step, a curve
// from the normalised position 0..1 onto the user range, flags, a default
// text, attributes and an optional list of choices.
//
// Typed setters and getters never clamp and never notify; propagation is
// the owner's fireParameterUpdate. Which thread writes a parameter is
// decided by its owner (a module may set its own from the audio thread
// while the GUI thread saves it): the value and the active flag are read
// and written whole from any thread (relaxed atomics), text values are
// handed over whole (a short spin lock guards them), and the rest (ranges,
// choices, attributes) belongs to the GUI thread.
#include "core/NamedObject.h"
#include "base/Relaxed.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace taviro {

class ParameterSource;
class Modlet;

enum class ParameterType : int32_t { number = 0, text = 1, boolean = 2, integer = 3 };

enum class ParameterCurve : int32_t {
    linear = 0,
    squared = 1,
    cubed = 2,
    frequency = 3,
    cubedDecibel = 4,
    decibelWarped = 5,
    integerSteps = 6
};

// GUI kinds layout files name; the generic panel gives meaning to others.
namespace ParameterGUIKind {
enum : int32_t {
    noGUI = 0,
    slider = 1,
    checkbox = 2,
    choice = 3,
    textBox = 4,
    textArea = 5,
    button = 6,
    fileSelector = 7,
    mediaPoolShortcut = 8,
    toggleButton = 9,
    label = 10,
    led = 11,
    commandButton = 12,
    largeLabel = 13,
    knob = 14,
    verticalSlider = 15,
    gateLed = 16,
    switchButton = 17,
    mediumLabel = 18,
    sliderNoText = 19
};
}

// Standard attribute keys and values.
namespace ParameterAttribute {
inline constexpr const char* commandType = "commandType";
inline constexpr const char* waveView = "WaveView";
inline constexpr const char* fileOperation = "fileOperation";
inline constexpr const char* fileType = "fileType";
inline constexpr const char* isFilename = "isFilename";
inline constexpr const char* isMediaPoolAudio = "isMediaPoolAudio";
inline constexpr const char* isMediaPoolMIDI = "isMediaPoolMIDI";
inline constexpr const char* isMediaPoolPVOC = "isMediaPoolPVOC";
inline constexpr const char* useCachedChoice = "useCachedChoice";
inline constexpr const char* cachedChoiceName = "cachedChoiceName";
inline constexpr const char* useLargeTextBox = "useLargeTextBox";
inline constexpr const char* useLargeTextBox400 = "useLargeTextBox400";
inline constexpr const char* useLargeTextBoxHeight = "useLargeTextBoxHeight";
inline constexpr const char* isDynamicChoice = "isDynamicChoice";
inline constexpr const char* isDisabled = "isDisabled";
inline constexpr const char* isMutableSaveable = "isMutableSaveable";
inline constexpr const char* audioDataProvider = "AudioDataProvider";
inline constexpr const char* valueTrue = "1";
inline constexpr const char* valueFalse = "0";
inline constexpr const char* valueEmpty = "";
}  // namespace ParameterAttribute

// Linear amplitudes for the top of gain ranges.
namespace ParameterGain {
constexpr double plus10dB = 3.1622776601683795;
constexpr double plus12dB = 3.981071705534973;
constexpr double plus15dB = 5.623413251903491;
constexpr double plus20dB = 10.0;
constexpr double plus50dB = 316.22776601683796;
constexpr double plus100dB = 100000.0;
}  // namespace ParameterGain

// Stored state of one parameter (presets).
struct ParameterSnapshot {
    bool boolValue = false;
    std::string stringValue;
    int32_t intValue = 0;
    double numberValue = 0.0;
    double userMin = 0.0;
    bool userMinSet = false;
    double userMax = 0.0;
    bool userMaxSet = false;
    double mutationFactor = 0.0;
    bool lockedForRandom = false;
    bool saveable = true;
};

class Parameter : public NamedObject {
public:
    // Number parameter.
    Parameter(ParameterSource* owner, int32_t id, const std::string& name, int32_t guiKind, bool published,
              double value, double min, double max, double step, const std::string& unit, uint16_t precision,
              ParameterCurve curve, const std::string& defaultText = {});
    // Text parameter.
    Parameter(ParameterSource* owner, int32_t id, const std::string& name, const std::string& value, int32_t guiKind,
              bool published, const std::string& unit, ParameterCurve curve);
    // Integer parameter.
    Parameter(ParameterSource* owner, int32_t id, const std::string& name, int32_t value, int32_t guiKind,
              bool published, const std::string& unit, int32_t min, int32_t max, ParameterCurve curve);
    // Boolean parameter.
    Parameter(ParameterSource* owner, int32_t id, const std::string& name, bool value, int32_t guiKind,
              bool published, ParameterCurve curve);
    ~Parameter() override;
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    // Whether numbers round to the nearest integer (halves to even) rather
    // than truncate: the setting "Parameter.useRoundBehavior", read once.
    static bool roundBehavior();
    static int32_t toInteger(double x);

    virtual ParameterType getType() const { return type_; }
    virtual int32_t getGUIKind() const { return guiKind_; }
    virtual bool isPublished() const { return published_; }
    virtual bool isActive() const { return active_; }
    virtual void setActive(bool active) { active_ = active; }
    virtual bool isSaveable() const { return saveable_; }
    virtual void setSaveable(bool saveable) { saveable_ = saveable; }
    virtual bool isAutomatable() const { return automatable_; }
    virtual void setAutomatable(bool automatable) { automatable_ = automatable; }

    virtual bool getValue(int32_t& out) const;
    virtual bool getValue(float& out) const;
    virtual bool getValue(double& out) const;
    // The string value field (text parameters); GUI thread.
    virtual const std::string& getText() const { return stringValue_; }
    virtual bool getValue(std::string& out) const;
    // Copies the string value field into dest (cut to size - 1 bytes, always
    // terminated) without allocating; returns the bytes copied. Any thread.
    size_t copyText(char* dest, size_t size) const;
    virtual bool getValue(bool& out) const;
    // Storable text: locale-independent.
    virtual bool getValueText(std::string& out) const;
    virtual bool snapshotToText(const ParameterSnapshot& snapshot, std::string& out) const;

    virtual void setValue(int32_t v);
    virtual void setValue(const std::string& text);
    virtual void setValue(bool b);
    virtual void setValue(float x);
    virtual void setValue(double x);
    void setValue(const char* text) { setValue(std::string(text ? text : "")); }
    virtual void setIncrementedValue(double x, int steps);
    virtual void setDecrementedValue(double x, int steps);
    virtual void setValueToBasic(ParameterSnapshot& snapshot, const std::string& text) const;

    virtual bool normalizedToValue(double position, double& out) const;
    virtual double valueToNormalized() const;

    virtual uint16_t getPrecision() const { return precision_; }
    virtual double getMin() const { return min_; }
    virtual double getMax() const { return max_; }
    virtual double getStep() const { return step_; }
    virtual double getUserMin() const { return userMin_; }
    virtual double getUserMax() const { return userMax_; }
    virtual bool setUserMin(double x);
    virtual bool setUserMax(double x);

    virtual const std::vector<std::string>& getChoices() const { return choices_; }
    virtual void addChoices(const std::vector<std::string>& list);
    virtual bool addChoice(const std::string& text);
    virtual bool insertChoice(const std::string& before, const std::string& text);
    virtual bool removeChoice(const std::string& text);
    virtual bool removeChoiceAt(unsigned index);
    virtual void renameChoice(const std::string& text, unsigned index);
    virtual void clearChoices();

    virtual int32_t getId() const { return id_; }
    virtual bool equals(const Parameter& other) const;
    virtual Parameter& copyValueFrom(const Parameter& other);
    virtual void copyPropertiesFrom(const Parameter& other, bool withValue);
    virtual void applySnapshot(const ParameterSnapshot& snapshot, bool withValue);
    virtual void getSnapshot(ParameterSnapshot& snapshot, bool withValue) const;

    virtual const std::string& getUnit() const { return unit_; }
    virtual ParameterCurve getCurve() const { return curve_; }
    virtual void setLockedForRandom(bool locked) { lockedForRandom_ = locked; }
    virtual bool isLockedForRandom() const { return lockedForRandom_; }
    virtual void setMutationFactor(double f) { mutationFactor_ = f; }
    virtual double getMutationFactor() const { return mutationFactor_; }
    virtual void setStrictTrue(bool strict) { strictTrue_ = strict; }
    virtual bool isStrictTrue() const { return strictTrue_; }
    virtual void setPublished(bool published) { published_ = published; }
    virtual void setDefaultUserRange(double min, double max)
    {
        defaultUserMin_ = min;
        defaultUserMax_ = max;
    }
    virtual double getDefaultUserMin() const { return defaultUserMin_; }
    virtual double getDefaultUserMax() const { return defaultUserMax_; }
    virtual double getDefaultMutationFactor() const { return defaultMutationFactor_; }
    virtual const std::string& getDefaultText() const { return defaultText_; }
    virtual void setDefaultText(const std::string& text) { defaultText_ = text; }
    virtual void setMax(double x);
    virtual void setMin(double x);
    virtual bool hasChoices() const { return hasChoices_; }

    virtual bool hasAttribute(const std::string& key) const;
    virtual bool getAttribute(const std::string& key, std::string& out) const;
    virtual void setAttribute(const std::string& key, const std::string& value);
    virtual void getAttributes(std::map<std::string, std::string>& out) const;
    virtual void* getPointerAttribute(const std::string& key) const;
    virtual void setPointerAttribute(const std::string& key, void* pointer);
    virtual void getPointerAttributes(std::map<std::string, void*>& out) const;

    virtual bool increment(int steps);
    virtual bool decrement(int steps);

    ParameterSource* getOwner() const { return owner_; }
    // The owner when it is a module, else null.
    Modlet* getOwnerModule() const { return ownerModule_; }

    // The format text "%.<precision>f" of a number parameter.
    const char* getFormat() const { return format_; }

protected:
    // Moves the value to position n of the new user range.
    void keepPosition(double n);
    // Index of the string value in the choices, -1 when it is not an entry.
    int choiceIndexNoLock() const;
    void setStringValue(const std::string& text);
    std::string stringValueCopy() const;

private:
    void initCommon(ParameterSource* owner, int32_t id, const std::string& name, int32_t guiKind, bool published,
                    ParameterCurve curve);

    // Attributes are rare (a few parameters of a module have any): both
    // maps live apart, made by the first setter.
    struct Attributes {
        std::map<std::string, std::string> text;
        std::map<std::string, void*> pointers;
    };
    Attributes& attributes();

    // Largest members first, so that a layout's many parameters take no
    // padding between them.
    ParameterSource* owner_ = nullptr;
    Modlet* ownerModule_ = nullptr;
    std::string stringValue_;
    std::string unit_;
    std::string defaultText_;
    std::vector<std::string> choices_;
    std::unique_ptr<Attributes> attributes_;
    Relaxed<double> numberValue_{0.0};
    double min_ = 0.0, max_ = 0.0, step_ = 0.0;
    double userMin_ = 0.0, userMax_ = 0.0;
    double defaultUserMin_ = 0.0, defaultUserMax_ = 0.0;
    double mutationFactor_ = 0.1, defaultMutationFactor_ = 0.1;
    int32_t id_ = 0;
    Relaxed<int32_t> intValue_{0};
    int32_t guiKind_ = 0;
    ParameterType type_ = ParameterType::number;
    ParameterCurve curve_ = ParameterCurve::linear;
    uint16_t precision_ = 0;
    // "%.65535f" at most.
    char format_[12] = "";
    Relaxed<bool> boolValue_{false};
    Relaxed<bool> active_{true};
    bool published_ = false, automatable_ = false, saveable_ = true;
    bool lockedForRandom_ = false;
    bool strictTrue_ = false;
    bool hasChoices_ = false;
    // In the process's parameter pool (set and cleared by the pool alone):
    // taking out one that never went in then costs no search of the pool.
    bool pooled_ = false;
    friend class ParameterPool;
    mutable std::atomic_flag textLock_ = ATOMIC_FLAG_INIT;
};

}  // namespace taviro
