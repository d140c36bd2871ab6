#pragma once

#include <QDateTime>

// The injected clock: every "now" of the authentication code is read from it, afresh at
// each step that needs one.
class TelmoraClock {
public:
    virtual ~TelmoraClock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public TelmoraClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};
