/*
 * Gives a group parameter the whole Parameter interface without a value of its own. Inline
 * overrides answer each call by making the same call on target_, so range, choices, attributes and
 * text are read from the target at the moment of asking. The value setters, the stepped setters
 * and copyValueFrom are defined out of line, because a write has more to do than reach the target.
 * GUI kind and saveability are answered here and not forwarded. The inline forwards use target_
 * without a test, so they need a live target for as long as anyone may call them.
 */
#pragma once
// A parameter a group exports: owned by the group, it forwards almost every
// operation to its target (an inner module's parameter) and writes through
// the target owner's setters and change propagation, so the inner module
// reacts as if its own control had moved. Must be destroyed before its
// target.
#include "core/Parameter.h"

namespace taviro {

// A virtual added to Parameter needs an override here as well. Without one the call runs the base
// version on this object, whose own state does not follow the target, and the export then
// disagrees with the parameter it stands for.
class VirtualParameter : public Parameter {
public:
    VirtualParameter(ParameterSource* owner, int32_t id, Parameter* target);
    VirtualParameter(ParameterSource* owner, int32_t id, Parameter* target, const std::string& name, int32_t guiKind);
    ~VirtualParameter() override;

    // One step only: the result may itself be a VirtualParameter. If A exports B and B exports the
    // ordinary parameter C, A.getTarget() gives B while A.getFinalTarget() gives C. Forwarded
    // calls walk the same chain, so A.getMin() asks B, which asks C.
    Parameter* getTarget() const { return target_; }
    // Leaves the target's owner (the target is about to be replaced), then
    // forwards to the new target and registers with its owner.
    void detachFromTarget();
    // The new target must not lead back to this parameter through a chain of exports, or a
    // forwarded call such as getType() would recurse without end.
    void retarget(Parameter* target);
    // The end of a chain of exports: an ordinary parameter.
    Parameter* getFinalTarget() const;
    // Changes this export alone. The target keeps its own GUI kind, so the group can show the same
    // value with a different control.
    void setGUIKind(int32_t kind) { ownGUIKind_ = kind; }

    int32_t getGUIKind() const override { return ownGUIKind_; }
    // False whatever the target answers, since the value belongs to the target.
    bool isSaveable() const override { return false; }
    // Ignored on purpose of the fixed answer above: the request is not passed on, so the target's
    // own flag stays as it was.
    void setSaveable(bool) override {}

    // Asked anew on each call, so the type can change after retarget().
    ParameterType getType() const override { return target_->getType(); }
    bool isPublished() const override { return target_->isPublished(); }
    bool isActive() const override { return target_->isActive(); }
    void setActive(bool active) override { target_->setActive(active); }
    bool isAutomatable() const override { return target_->isAutomatable(); }

    bool getValue(int32_t& out) const override { return target_->getValue(out); }
    bool getValue(float& out) const override { return target_->getValue(out); }
    bool getValue(double& out) const override { return target_->getValue(out); }
    // The reference comes from the target, not from a string held here, so do not keep it across
    // retarget() or past the target's life.
    const std::string& getText() const override { return target_->getText(); }
    bool getValue(std::string& out) const override { return target_->getValue(out); }
    bool getValue(bool& out) const override { return target_->getValue(out); }
    bool getValueText(std::string& out) const override { return target_->getValueText(out); }
    bool snapshotToText(const ParameterSnapshot& s, std::string& out) const override { return target_->snapshotToText(s, out); }

    // A bare target_->setValue(v) would not do for these setters: the target's owner has to take
    // part for the inner module to react.
    void setValue(int32_t v) override;
    void setValue(const std::string& text) override;
    void setValue(bool b) override;
    void setValue(float x) override;
    void setValue(double x) override;
    void setIncrementedValue(double x, int steps) override;
    void setDecrementedValue(double x, int steps) override;
    // Const, with its result going into s, so it can go straight to the target, unlike the setters
    // above.
    void setValueToBasic(ParameterSnapshot& s, const std::string& text) const override { target_->setValueToBasic(s, text); }

    bool normalizedToValue(double position, double& out) const override { return target_->normalizedToValue(position, out); }
    double valueToNormalized() const override { return target_->valueToNormalized(); }

    uint16_t getPrecision() const override { return target_->getPrecision(); }
    double getMin() const override { return target_->getMin(); }
    double getMax() const override { return target_->getMax(); }
    double getStep() const override { return target_->getStep(); }
    double getUserMin() const override { return target_->getUserMin(); }
    double getUserMax() const override { return target_->getUserMax(); }
    // Narrows the target's own range, not a private one. With two exports of one target, a
    // setUserMax(0.5) that the target accepts through one is what getUserMax() reports through the
    // other.
    bool setUserMin(double x) override { return target_->setUserMin(x); }
    bool setUserMax(double x) override { return target_->setUserMax(x); }

    const std::vector<std::string>& getChoices() const override { return target_->getChoices(); }
    // Choice edits change the list the inner module uses, and a reference taken earlier from
    // getChoices() may refer to that same list.
    void addChoices(const std::vector<std::string>& list) override { target_->addChoices(list); }
    bool addChoice(const std::string& text) override { return target_->addChoice(text); }
    bool insertChoice(const std::string& before, const std::string& text) override { return target_->insertChoice(before, text); }
    bool removeChoice(const std::string& text) override { return target_->removeChoice(text); }
    bool removeChoiceAt(unsigned index) override { return target_->removeChoiceAt(index); }
    void renameChoice(const std::string& text, unsigned index) override { target_->renameChoice(text, index); }
    void clearChoices() override { target_->clearChoices(); }

    Parameter& copyValueFrom(const Parameter& source) override;
    void copyPropertiesFrom(const Parameter& other, bool withValue) override { target_->copyPropertiesFrom(other, withValue); }
    void applySnapshot(const ParameterSnapshot& s, bool withValue) override { target_->applySnapshot(s, withValue); }
    // Holds the target's state, so what is taken here can be applied to the target directly.
    void getSnapshot(ParameterSnapshot& s, bool withValue) const override { target_->getSnapshot(s, withValue); }

    const std::string& getUnit() const override { return target_->getUnit(); }
    ParameterCurve getCurve() const override { return target_->getCurve(); }
    void setLockedForRandom(bool locked) override { target_->setLockedForRandom(locked); }
    bool isLockedForRandom() const override { return target_->isLockedForRandom(); }
    void setMutationFactor(double f) override { target_->setMutationFactor(f); }
    double getMutationFactor() const override { return target_->getMutationFactor(); }
    bool isStrictTrue() const override { return target_->isStrictTrue(); }
    void setPublished(bool published) override { target_->setPublished(published); }
    double getDefaultUserMin() const override { return target_->getDefaultUserMin(); }
    double getDefaultUserMax() const override { return target_->getDefaultUserMax(); }
    double getDefaultMutationFactor() const override { return target_->getDefaultMutationFactor(); }
    const std::string& getDefaultText() const override { return target_->getDefaultText(); }
    void setMax(double x) override { target_->setMax(x); }
    void setMin(double x) override { target_->setMin(x); }
    bool hasChoices() const override { return target_->hasChoices(); }

    // Attributes live with the target: a key set through the export is the entry the inner module
    // sees.
    bool hasAttribute(const std::string& key) const override { return target_->hasAttribute(key); }
    bool getAttribute(const std::string& key, std::string& out) const override { return target_->getAttribute(key, out); }
    void setAttribute(const std::string& key, const std::string& value) override { target_->setAttribute(key, value); }
    void getAttributes(std::map<std::string, std::string>& out) const override { target_->getAttributes(out); }
    void* getPointerAttribute(const std::string& key) const override { return target_->getPointerAttribute(key); }
    void setPointerAttribute(const std::string& key, void* p) override { target_->setPointerAttribute(key, p); }
    void getPointerAttributes(std::map<std::string, void*>& out) const override { target_->getPointerAttributes(out); }

    bool increment(int steps) override { return target_->increment(steps); }
    bool decrement(int steps) override { return target_->decrement(steps); }

private:
    // Takes no argument, so target_ must already point to the parameter whose owner is to be
    // joined.
    void registerWithTarget();
    // Declared without a body, so code that calls it must be compiled where the definition is
    // visible; a setter made inline in this header would need the body here too.
    template <class T>
    void writeThrough(T value);

    // Not owned. It must be valid before any forwarded call, including those made by way of
    // another export that targets this one.
    Parameter* target_;
    int32_t ownGUIKind_ = 0;
};

}  // namespace taviro
