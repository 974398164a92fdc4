#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

namespace orvanta {

// A timer whose Enabled flag behaves as the upload driver relies on: enabling a running timer
// changes nothing (its period is not restarted), enabling a stopped one starts a fresh period.
class TTimer : public QObject {
    Q_OBJECT
public:
    TTimer(std::chrono::milliseconds interval, bool enabled, QObject* parent = nullptr);

    bool Enabled() const { return timer_.isActive(); }
    void setEnabled(bool enabled);
    std::chrono::milliseconds Interval() const { return timer_.intervalAsDuration(); }

signals:
    void OnTimer(QObject* sender);

private:
    QTimer timer_;
};

} // namespace orvanta
