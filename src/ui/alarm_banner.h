#pragma once

#include <QFrame>

class QVBoxLayout;

namespace orvidane {

class AlarmBoard;

// A red band across the window, one line per standing alarm with the time it was raised and its
// own "Acknowledge" button; hidden while no alarm stands.
class AlarmBanner : public QFrame {
    Q_OBJECT

public:
    // `board` must outlive the banner.
    explicit AlarmBanner(AlarmBoard& board, QWidget* parent = nullptr);

private:
    void rebuild();

    AlarmBoard& board_;
    QVBoxLayout* rows_;
};

}  // namespace orvidane
