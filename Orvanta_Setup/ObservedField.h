#pragma once
// The one rule of every observable object here: a setter stores the value and emits its change
// signal only when the value really differs, so that a binding is not re-evaluated (nor a text
// laid out again) for an assignment that changed nothing.

#include <QtGlobal>

#include <utility>

// Stores `value` in `field`; emits `changed` on `owner` when it differs from what was there.
// Returns whether it did.
template <typename Owner, typename Signal, typename T, typename U>
bool assignObserved(Owner* owner, T& field, U&& value, Signal changed)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    Q_EMIT(owner->*changed)();
    return true;
}
