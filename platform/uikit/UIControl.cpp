/*
 * Keeps a control's list of targets and actions and calls them when its events occur.
 * sendActionsForControlEvents() collects the matching entries and sends each through the
 * sendAction:to:forEvent: message, which ends in plat::ui::sendAction(). That function reads the
 * action method's type encoding to decide how many arguments to pass. Events are bit masks
 * throughout, so one entry can serve several of them.
 */
#include <UIKit/UIControl.h>

#include <algorithm>
#include <cstring>
#include "ControlActions.h"

namespace {

// Arguments a method takes after self and _cmd, from its type encoding.
int argumentCount(const char* types) {
    if (!types) return 0;
    // For "v24@0:8@16" the digits are offsets and are skipped; the four types v, @, : and @ bring
    // count to 3, and taking off self and _cmd leaves 1.
    int count = -1;  // the return type comes first
    for (const char* p = types; *p;) {
        while (*p && std::strchr("rnNoORV0123456789", *p)) ++p;
        if (!*p) break;
        if (*p == '{' || *p == '(' || *p == '[') {
            // Counts nesting, so a struct that contains other structs is still a single argument.
            int depth = 0;
            do {
                if (*p == '{' || *p == '(' || *p == '[') ++depth;
                else if (*p == '}' || *p == ')' || *p == ']') --depth;
                ++p;
            } while (*p && depth > 0);
        } else if (*p == '^') {
            ++p;
            continue;  // a pointer's pointee is part of the same argument
        } else if (*p == '@' && p[1] == '"') {
            p = std::strchr(p + 2, '"');
            // If the closing quote is missing, p moves to the end of the string, which ends the
            // loop.
            p = p ? p + 1 : types + std::strlen(types);
        } else {
            ++p;
        }
        ++count;
    }
    return std::max(0, count - 2);
}

}  // namespace

// Returns true only if the method was found and called. A missing method is logged instead of
// raising an exception, so a wrong selector does not bring the app down.
bool plat::ui::sendAction(id target, SEL action, id sender, id event) {
    if (!target || !action) return false;
    Method m = class_getInstanceMethod(object_getClass(target), action);
    if (!m) {
        NSLog("-[%s %s]: unrecognized selector sent to instance %p (action not sent)", object_getClassName(target),
              sel_getName(action), target);
        return false;
    }
    // An action may be declared with no argument, with the sender, or with the sender and the
    // event.
    switch (argumentCount(method_getTypeEncoding(m))) {
        case 0:
            objc::send<void>(target, action);
            break;
        case 1:
            objc::send<void>(target, action, sender);
            break;
        default:
            objc::send<void>(target, action, sender, event);
            break;
    }
    return true;
}

void UIControl::addTarget(id target, SEL action, unsigned long events) {
    if (!action || !events) return;
    for (auto& a : actions_)
        if (reinterpret_cast<id>(a.target.get()) == target && a.action == action) {
            // The same target and action are kept as one entry: adding them for mask 1 and later
            // for mask 4 leaves one entry with mask 5, so the action is sent once even if both
            // bits occur together.
            a.events |= events;
            return;
        }
    // The reference is weak, so a control does not keep its target alive, and a target that owns
    // the control forms no cycle.
    actions_.push_back(Action{objc::weak<NSObject>(static_cast<NSObject*>(target)), action, events});
}

// A null target or action matches any. Only the given event bits are cleared: mask 5 less 4 leaves
// 1 and the entry stays, while an entry with no bits left is erased.
void UIControl::removeTarget(id target, SEL action, unsigned long events) {
    for (auto& a : actions_)
        if ((!target || reinterpret_cast<id>(a.target.get()) == target) && (!action || a.action == action))
            a.events &= ~events;
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [](const Action& a) { return a.events == 0; }),
                   actions_.end());
}

void UIControl::sendActionsForControlEvents(unsigned long events) {
    // A copy: an action may add or remove targets.
    std::vector<std::pair<objc::strong<NSObject>, SEL>> due;
    // Entries whose target has gone are skipped. The strong references in due keep the others
    // alive until all actions have been sent.
    for (auto& a : actions_)
        if ((a.events & events) && a.target) due.emplace_back(a.target.get(), a.action);
    // Goes through a message rather than a direct call, so a subclass that overrides
    // sendAction:to:forEvent: sees each action.
    for (auto& [target, action] : due)
        objc::send<void>(static_cast<id>(this), "sendAction:to:forEvent:"_sel, action, static_cast<id>(target.get()),
                         static_cast<id>(nullptr));
}

unsigned long UIControl::allControlEvents() const {
    unsigned long all = 0;
    for (auto& a : actions_) all |= a.events;
    return all;
}

void UIControl::registerMessages(Class c) {
    objc::addFunction(
        c, "addTarget:action:forControlEvents:", +[](id self, SEL, id target, SEL action, unsigned long events) {
            static_cast<UIControl*>(self)->addTarget(target, action, events);
        });
    objc::addFunction(
        c, "removeTarget:action:forControlEvents:", +[](id self, SEL, id target, SEL action, unsigned long events) {
            static_cast<UIControl*>(self)->removeTarget(target, action, events);
        });
    objc::addMethod<&UIControl::sendActionsForControlEvents>(c, "sendActionsForControlEvents:");
    objc::addFunction(
        c, "sendAction:to:forEvent:", +[](id self, SEL, SEL action, id target, id event) {
            plat::ui::sendAction(target, action, self, event);
        });
    objc::addMethod<&UIControl::allControlEvents>(c, "allControlEvents");
    objc::addMethod<&UIControl::isEnabled>(c, "isEnabled");
    objc::addMethod<&UIControl::setEnabled>(c, "setEnabled:");
}

MV_OBJC_IMPLEMENT(UIControl, UIView, &UIControl::registerMessages)

namespace {
struct RegisterControls {
    RegisterControls() { (void)UIControl::class_(); }
} registerControls;
}  // namespace
