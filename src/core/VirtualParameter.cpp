#include "core/VirtualParameter.h"

#include "core/ParameterSource.h"

#include <cmath>

namespace taviro {

VirtualParameter::VirtualParameter(ParameterSource* owner, int32_t id, Parameter* target)
    : Parameter(owner, id, std::string(), false, 0, true, ParameterCurve::linear), target_(target)
{
    registerWithTarget();
    ownGUIKind_ = target_->getGUIKind();
    assignName(target_->getName());
}

VirtualParameter::VirtualParameter(ParameterSource* owner, int32_t id, Parameter* target, const std::string& name,
                                   int32_t guiKind)
    : Parameter(owner, id, std::string(), false, 0, true, ParameterCurve::linear), target_(target)
{
    registerWithTarget();
    ownGUIKind_ = guiKind;
    assignName(name);
}

void VirtualParameter::registerWithTarget()
{
    ParameterSource* t = target_->getOwner();
    if (!t)
        return;
    const int id = target_->getId();
    t->addParameterLink(id, this);
    t->addLinkSource(id, this);
    if (target_->hasAttribute(ParameterAttribute::isDynamicChoice))
        t->addMirror(id, this);
}

VirtualParameter::~VirtualParameter() { detachFromTarget(); }

void VirtualParameter::detachFromTarget()
{
    if (ParameterSource* t = target_->getOwner()) {
        const int id = target_->getId();
        if (target_->hasAttribute(ParameterAttribute::isDynamicChoice))
            t->removeMirror(id, this);
        t->removeParameterLink(id, this);
        t->removeLinkSource(id, this);
    }
}

void VirtualParameter::retarget(Parameter* target)
{
    if (!target || target == target_)
        return;
    target_ = target;
    registerWithTarget();
}

Parameter* VirtualParameter::getFinalTarget() const
{
    Parameter* p = target_;
    for (int guard = 0; guard < 1024; ++guard) {
        auto* v = dynamic_cast<VirtualParameter*>(p);
        if (!v)
            return p;
        p = v->target_;
    }
    return p;
}

template <class T>
void VirtualParameter::writeThrough(T value)
{
    ParameterSource* t = target_->getOwner();
    if (t && t->setParameter(target_, value))
        t->fireParameterUpdate(target_, true);
}

void VirtualParameter::setValue(int32_t v) { writeThrough(static_cast<int>(v)); }
void VirtualParameter::setValue(const std::string& text) { writeThrough<const std::string&>(text); }
void VirtualParameter::setValue(bool b) { writeThrough(b); }
void VirtualParameter::setValue(float x) { writeThrough(x); }
void VirtualParameter::setValue(double x) { writeThrough(x); }

void VirtualParameter::setIncrementedValue(double x, int steps)
{
    ParameterSource* t = target_->getOwner();
    if (t && t->setParameter(target_, x))
        t->incrementParameter(target_, steps);
}

void VirtualParameter::setDecrementedValue(double x, int steps)
{
    ParameterSource* t = target_->getOwner();
    if (t && t->setParameter(target_, x))
        t->decrementParameter(target_, steps);
}

Parameter& VirtualParameter::copyValueFrom(const Parameter& source)
{
    if (&source == this)
        return *this;
    ParameterSource* owner = target_->getOwner();
    if (!owner)
        return *this;
    auto fire = [&] { owner->fireParameterUpdate(target_, true); };
    switch (getType()) {
    case ParameterType::number: {
        const double n = source.valueToNormalized();
        double cur = 0.0;
        target_->getValue(cur);
        double v = 0.0;
        if (!target_->normalizedToValue(n, v))
            break;
        const ParameterCurve c = target_->getCurve();
        const double diff = std::fabs(v - cur);
        const bool decibel = c == ParameterCurve::cubedDecibel || c == ParameterCurve::decibelWarped;
        if (diff > 1e-5 || (decibel && diff > 1e-7)) {
            if (owner->setParameter(target_, v))
                fire();
        }
        break;
    }
    case ParameterType::text:
        if (target_->hasChoices() && source.getType() != ParameterType::text) {
            const double n = source.valueToNormalized();
            double cur = 0.0;
            target_->getValue(cur);
            double v = 0.0;
            if (target_->normalizedToValue(n, v) && std::fabs(v - cur) > 1e-5) {
                if (owner->setParameter(target_, v))
                    fire();
            }
        } else {
            std::string mine, theirs;
            target_->getValue(mine);
            source.getValue(theirs);
            if (mine != theirs && owner->setParameter(target_, theirs))
                fire();
        }
        break;
    case ParameterType::boolean: {
        bool a = false, b = false;
        source.getValue(a);
        target_->getValue(b);
        if (a != b && owner->setParameter(target_, a))
            fire();
        break;
    }
    case ParameterType::integer: {
        double v = 0.0;
        if (!target_->normalizedToValue(source.valueToNormalized(), v))
            break;
        const int32_t i = Parameter::toInteger(v);
        int32_t cur = 0;
        target_->getValue(cur);
        if (i != cur && owner->setParameter(target_, static_cast<int>(i)))
            fire();
        break;
    }
    }
    return *this;
}

}  // namespace taviro
