#pragma once
// Keeps the machine from idle sleep while it is held (on Linux a systemd-logind "idle:sleep"
// inhibitor taken over the system bus). Taking it never blocks: the request goes out at once and
// the inhibitor is held from the moment the answer arrives. Where there is no system bus or no
// logind, it quietly does nothing. Main thread only (the answer arrives through its event loop).

#include <QString>
#include <memory>

namespace platform {

class PowerAssertion
{
public:
    PowerAssertion() = default; // holds nothing
    PowerAssertion(PowerAssertion&&) noexcept = default;
    PowerAssertion& operator=(PowerAssertion&& other) noexcept;
    PowerAssertion(const PowerAssertion&) = delete;
    PowerAssertion& operator=(const PowerAssertion&) = delete;
    ~PowerAssertion(); // ends it

    // `reason` is shown by the system to whoever asks why the machine stays awake.
    static PowerAssertion begin(const QString& reason);

    // Lets the machine sleep again: the inhibitor is released, or dropped on arrival when the
    // answer is still on its way. Safe to call more than once.
    void end();

    // True while the system has actually granted the assertion and it has not been ended.
    bool isHeld() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform
